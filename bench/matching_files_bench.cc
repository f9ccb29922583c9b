// Time of one full count and listing of "*.apt" over 16,382 day files in a real directory, as
// the conversion run does them: on the file system of the working directory and in memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "dirsvc/matching_files.h"
#include "fake/process.h"
#include "fake/video.h"
#include "host/disk/disk.h"

namespace do2zo4 {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kDayFiles = 16382;

// A directory of day files that lives as long as the benchmark run.
class DayFileDirectory {
 public:
  explicit DayFileDirectory(const fs::path& parent) {
    std::random_device random;
    path_ = parent / ("matching-files-bench-" + std::to_string(random()));
    fs::create_directory(path_);
    for (uint16_t day = 1; day <= kDayFiles; ++day) {
      // Mixed case, as files copied from elsewhere arrive.
      std::ofstream(path_ / (std::to_string(day) + (day % 2 == 0 ? ".apt" : ".APT"))) << '\0';
    }
  }
  ~DayFileDirectory() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void CountAndList(benchmark::State& state, const fs::path& parent) {
  const DayFileDirectory directory(parent);
  FakeProcess process;
  FakeVideo video;
  HostDisk disk(directory.path().string());
  Platform platform{process, video, disk};
  MatchingFiles files(platform);
  NameTable table(kDayFiles + 1, std::string(kShortNameLength, ' '));
  table[0] = "*.apt";

  for (auto _ : state) {
    const uint16_t count = files.CountMatchingFiles("*.apt");
    files.ListMatchingFiles(table);
    if (count != kDayFiles || files.LastDosErrorNumber() != 0 || table.back()[0] == ' ') {
      state.SkipWithError("the directory was not counted and listed in full");
      break;
    }
    benchmark::DoNotOptimize(table.data());
  }
  state.counters["files"] = kDayFiles;
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(kDayFiles) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace
}  // namespace do2zo4

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  benchmark::RegisterBenchmark("CountAndList/working_disk", do2zo4::CountAndList,
                               fs::current_path())
      ->Unit(benchmark::kMillisecond);
  if (fs::is_directory("/dev/shm")) {
    benchmark::RegisterBenchmark("CountAndList/dev_shm", do2zo4::CountAndList, fs::path("/dev/shm"))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
