/*
 * Turns one frame into a list of targets and a steering decision. decideTargets runs the steps in
 * a fixed order: blobs of each signature are reported and filtered, code tags are merged, tracks
 * are matched, a target is chosen and the hold settles the command. Until the missed tracks are
 * appended at the end, targets and records run in parallel, and an index into one serves for the
 * other. setUpTargets must come first, since the tracker and the hold carry state from frame to
 * frame.
 */
#include "targets/frame_targets.h"

#include "targets/colour_codes.h"

namespace {

const double radiansToDegrees = 180.0 / CV_PI;

// The orientation of the blob's major axis from its raw moments, degrees.
double angleOf(const CvBlob& b) {
  // Moments about the centre, derived from the raw ones. With u11 at 0, a wide blob gives 0
  // degrees and a tall one 90.
  const double u11 = b.m11 - b.centroid.x * b.m01;
  const double u20 = b.m20 - b.centroid.x * b.m10;
  const double u02 = b.m02 - b.centroid.y * b.m01;
  return 0.5 * std::atan2(2.0 * u11, u20 - u02) * radiansToDegrees;
}

// The reports of every signature's blobs passing the filters, in
// signature and label order, with their records.
void reportSignatures(TargetRun& run, const FramePipeline& pipeline, CvPoint2D64f reference) {
  run.targets.clear();
  run.records.clear();
  const int count = signatureCount(run.signatures);
  for (int signature = 1; signature <= count; ++signature) {
    const CvBlobs& blobs = signatureBlobs(pipeline, run.signatures, signature);
    for (CvBlobs::const_iterator it = blobs.begin(); it != blobs.end(); ++it) {
      const TargetReport report = reportBlob(*it->second, signature, reference);
      if (!passesTargetFilters(report, run.settings)) continue;
      run.targets.push_back(report);
      // Only the pointer is kept, so the record is usable only as long as the signature's blobs
      // stay in place.
      run.records.push_back(it->second);
    }
  }
}

// The tags of each colour code replaced by the code, after the targets
// left as they were.
void formColourCodes(TargetRun& run, CvPoint2D64f reference) {
  const std::vector<ColourCode> codes = findColourCodes(run.targets, run.settings.codeSignatures);
  if (codes.empty()) return;
  std::vector<char> tag(run.targets.size(), 0);
  run.codeBlobs.clear();
  for (const ColourCode& code : codes) {
    for (const int k : code.tags) tag[static_cast<std::size_t>(k)] = 1;
    // Merged before the lists are compacted below, because the code's tags index the old
    // positions.
    run.codeBlobs.push_back(colourCodeBlob(code, run.records));
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < run.targets.size(); ++k) {
    if (tag[k]) continue;
    // kept never passes k, so moving entries down in place overwrites none still to be read.
    run.targets[kept] = run.targets[k];
    run.records[kept++] = run.records[k];
  }
  run.targets.resize(kept);
  run.records.resize(kept);
  for (std::size_t c = 0; c < codes.size(); ++c) {
    TargetReport report = reportBlob(run.codeBlobs[c], codes[c].number, reference);
    report.code = codes[c].number;
    report.codeAngle = codes[c].angle;
    run.targets.push_back(report);
    // Pointers are taken only now that codeBlobs is full; a later push_back could move its
    // elements and leave them dangling.
    run.records.push_back(&run.codeBlobs[c]);
  }
}

}  // namespace

void setUpTargets(TargetRun& run, const FramePipeline& pipeline, const TargetSettings& settings) {
  run.settings = settings;
  setUpSignatureFrame(run.signatures, pipeline, settings.signatures);
  run.tracker = TrackerState();
  // A fresh hold drops the count of lost frames from an earlier run, so holdFrames has to be set
  // after it.
  run.hold = SteeringHold();
  run.hold.holdFrames = settings.holdFrames;
  run.stickyId = run.steerId = -1;
  run.holding = false;
  run.targets.clear();
}

TargetReport reportBlob(const CvBlob& blob, int signature, CvPoint2D64f reference) {
  TargetReport r;
  r.signature = signature;
  r.centroid = blob.centroid;
  r.area = blob.area;
  r.minx = static_cast<int>(blob.minx);
  r.miny = static_cast<int>(blob.miny);
  r.maxx = static_cast<int>(blob.maxx);
  r.maxy = static_cast<int>(blob.maxy);
  // The box bounds are inclusive, hence the + 1: columns 10 to 19 are 10 wide. A 10 by 5 box
  // holding 25 pixels has fullness 0.5 and aspect 2.
  const double width = r.maxx - r.minx + 1.0, height = r.maxy - r.miny + 1.0;
  r.fullness = blob.area / (width * height);
  r.aspect = width / height;
  r.angle = angleOf(blob);
  r.bearing = steeringLaw(blob.centroid, reference).bearing;
  return r;
}

// Applied to single blobs before codes are formed, so a tag can be filtered out but a finished
// code is not tested.
bool passesTargetFilters(const TargetReport& target, const TargetSettings& settings) {
  return target.fullness >= settings.minFullness && target.aspect >= settings.minAspect &&
         target.aspect <= settings.maxAspect;
}

FrameDecision decideTargets(TargetRun& run, FramePipeline& pipeline, const cv::Mat& frame, CvPoint2D64f reference) {
  processSignatures(pipeline, run.signatures, frame);
  reportSignatures(run, pipeline, reference);
  if (!run.settings.codeSignatures.empty()) formColourCodes(run, reference);
  const std::vector<TargetReport> missed = trackTargets(run.tracker, run.targets);
  // Chosen before the missed tracks join the list, so a target out of sight cannot be picked and
  // the index is valid in records.
  const int chosen = chooseTarget(run.targets, run.settings.choice, run.stickyId);
  FrameDecision decision = FrameDecision();
  if (chosen >= 0) {
    decision.chosen = run.records[static_cast<std::size_t>(chosen)];
    decision.steering = steeringLaw(decision.chosen->centroid, reference);
    run.stickyId = run.steerId = run.targets[static_cast<std::size_t>(chosen)].id;
  } else {
    // stickyId is left alone, so the choice in later frames still knows the last target steered
    // toward.
    run.steerId = -1;
  }
  const HeldCommand command = holdCommand(run.hold, chosen >= 0, decision.steering.left, decision.steering.right);
  run.holding = command.holding;
  decision.steering.left = command.left;
  decision.steering.right = command.right;
  // From here targets may be longer than records; the missed tracks at the end have no blob.
  run.targets.insert(run.targets.end(), missed.begin(), missed.end());
  return decision;
}
