// Command-line arguments as a program receives them in main: mutable strings
// after the program's name, ended by a null pointer.
#ifndef HUEPILOT_PROGRAM_ARGUMENTS_H
#define HUEPILOT_PROGRAM_ARGUMENTS_H

#include <string>
#include <utility>
#include <vector>

class ProgramArguments {
 public:
  ProgramArguments(const char* program, std::vector<std::string> args) : storage(std::move(args)) {
    storage.insert(storage.begin(), program);
    for (std::string& arg : storage) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
  }
  // The pointers point into storage.
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return static_cast<int>(storage.size()); }
  char** argv() { return pointers.data(); }

 private:
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

#endif
