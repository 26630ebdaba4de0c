// Runs a fuzz harness over files and directories of inputs, without
// libFuzzer: how the tests replay the checked-in corpora with any compiler.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Returns 1 only for a file that cannot be opened; a failed check aborts the process inside the
// harness, so later inputs are not run.
int replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int inputs = 0, problems = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        // Subdirectories are skipped, not descended into.
        if (!entry.is_regular_file()) continue;
        problems += replay(entry.path());
        ++inputs;
      }
    } else {
      // A path that does not exist lands here too, and counts as a problem when it fails to open.
      problems += replay(path);
      ++inputs;
    }
  }
  std::printf("%d inputs replayed\n", inputs);
  // An empty directory gives 0 inputs and exit status 1, so a missing corpus cannot pass.
  return problems == 0 && inputs > 0 ? 0 : 1;
}
