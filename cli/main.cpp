// imgconv: the conversion engine without a window.
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cli/formats.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "engine/conversion.h"
#include "engine/filelist.h"
#include "engine/formatstage.h"
#include "engine/inifile.h"
#include "engine/paths.h"
#include "engine/workermemory.h"
#include "imaging/codecs/builtin.h"
#include "imaging/core/globals.h"
#include "imaging/proc/imagevect.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // what shells report for a program ended by Ctrl+C

// Set by SIGINT or SIGTERM: the run stops cleanly, removing its temporaries. A second signal ends
// the process at once.
std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) { gStop.store(true); }

void CatchStopSignals() {
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void Error(const std::string& text) { std::fprintf(stderr, "imgconv: %s\n", text.c_str()); }

std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Adds the named files and the readable files of the named folders; returns the number of
// arguments that could not be used.
int BuildFileList(const std::vector<std::string>& inputs, TFileListBuilder& list) {
  int bad = 0;
  for (const std::string& input : inputs) {
    struct stat st;
    if (::stat(input.c_str(), &st) != 0) {
      Error("no such file or folder: " + input);
      ++bad;
    } else if (S_ISDIR(st.st_mode)) {
      auto onError = [&](const std::string& path, const std::string& reason) {
        Error("cannot read folder " + path + ": " + reason);
        ++bad;
      };
      for (const std::string& f : FindFiles(Absolute(input), IsListableExt, &gStop, onError)) list.Add(f);
    } else if (!S_ISREG(st.st_mode)) {
      Error("not a file or folder: " + input);
      ++bad;
    } else if (!IsListableFile(input)) {
      Error("unsupported input type: " + input);
      ++bad;
    } else {
      list.Add(Absolute(input));
    }
  }
  return bad;
}

bool MakeOutputFolder(const TAppSettings& s) {
  if (s.OutputSameAsInput || DirectoryExists(s.OutputFolder)) return true;
  std::error_code ec;
  std::filesystem::create_directories(s.OutputFolder, ec);
  return DirectoryExists(s.OutputFolder);
}

// Fewer workers than asked when the free memory would not hold them all.
void LimitJobsToMemory(const std::vector<TFileRow>& rows, const TConversionStages& stages, bool quiet, TRunOptions& run) {
  if (run.Jobs <= 1 || rows.size() <= 1) return;
  const int64_t available = AvailableMemory();
  if (available < 0) return;
  const int64_t perWorker = WorkerMemoryEstimate(rows, stages.ReadTarget, run.HandOverImage);
  const int fit = WorkersThatFit(run.Jobs, perWorker, available);
  if (fit == run.Jobs) return;
  if (!quiet)
    std::fprintf(stderr, "imgconv: %d jobs instead of %d: a file may need %lld MiB and %lld MiB are free\n", fit,
                 run.Jobs, static_cast<long long>(perWorker >> 20), static_cast<long long>(available >> 20));
  run.Jobs = fit;
}

int Main(int argc, char** argv) {
  IEInitialize();
  const std::string programFolder = ProgramFolder();

  TProductInfo product;
  try {
    product = ReadProductInfo(LoadProductInfo(programFolder + kProductFileName));
  } catch (const std::exception& e) {
    Error(std::string("cannot start without the product file: ") + e.what());
    return kExitUsage;
  }

  TCliOptions opts;
  SetAppDefaults(opts.Settings);
  SetEffectDefaults(opts.Effects, programFolder);
  try {
    std::string settingsPath = FindSettingsFlag(argc, argv);
    TIniDocument ini;
    if (!settingsPath.empty()) {
      if (!ini.LoadFromFile(settingsPath)) throw EUsageError("--settings: no such file: " + settingsPath);
    } else {
      ini.LoadFromFile(SettingsFolderFor(product.Name, false) + SettingsFileName(product.Name));
    }
    ReadSettings(opts.Settings, ini);
    ParseCommandLine(argc, argv, opts);
  } catch (const std::exception& e) {
    Error(e.what());
    std::fprintf(stderr, "Try 'imgconv --help'.\n");
    return kExitUsage;
  }

  if (opts.ShowHelp) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (opts.ShowVersion) {
    std::printf("%s %s\n", product.Name.c_str(), product.Version.c_str());
    if (!product.Copyright.empty()) std::printf("%s\n", product.Copyright.c_str());
    return 0;
  }
  if (opts.ListFormats) {
    std::fputs(FormatListText().c_str(), stdout);
    return 0;
  }
  if (opts.Inputs.empty()) {
    Error("no files or folders given");
    std::fprintf(stderr, "Usage: imgconv [options] FILES-OR-FOLDERS...  (imgconv --help for more)\n");
    return kExitUsage;
  }

  // Log lines name outputs the way they name sources: in full.
  if (!opts.Settings.OutputSameAsInput && !opts.Settings.OutputFolder.empty())
    opts.Settings.OutputFolder = Absolute(opts.Settings.OutputFolder);

  CatchStopSignals();
  TFileListBuilder list;
  const int badInputs = BuildFileList(opts.Inputs, list);
  if (gStop) return kExitInterrupted;
  if (list.Rows().empty()) {
    if (badInputs == 0 && !opts.Quiet) Error("no image files found");
    return badInputs ? kExitFailed : 0;
  }
  if (!MakeOutputFolder(opts.Settings)) {
    Error(std::string(kFailCreateFolderMessage) + " (" + opts.Settings.OutputFolder + ")");
    return kExitFailed;
  }

  TTerminalSink terminal(opts.Quiet);
  TRunOptions run;
  run.ContinueAfterErrors = true;
  run.ReportMissingFiles = true;
  run.FreshParamsPerRow = true;
  run.Jobs = opts.Jobs > 0 ? opts.Jobs : IEGlobalSettings().ProcessorCount();
  run.Cancel = &gStop;
  run.HandOverImage = true;
  TConversionStages stages;
  const TEffectSettings& fx = opts.Effects;
  stages.Effects = [&fx](TImageView& source, TImageVect& dest) { ApplyEffects(fx, source, dest); };
  stages.Format = PrepareForOutputFormat;
  if (opts.Settings.ShrinkOnLoad)
    stages.ReadTarget = [&fx](int32_t w, int32_t h) { return ShrinkOnLoadTarget(fx, w, h); };
  LimitJobsToMemory(list.Rows(), stages, opts.Quiet, run);

  TImageView source;
  TImageVect dest;
  const TRunSummary summary = RunConversion(list.Rows(), opts.Settings, source, dest, stages, terminal, run);
  terminal.EndProgress();

  if (summary.Cancelled || gStop) {
    if (!opts.Quiet) std::fprintf(stderr, "imgconv: stopped, %d converted\n", summary.Count(TRowOutcome::Written));
    return kExitInterrupted;
  }
  const int failed = summary.NotWritten() + badInputs;
  if (!opts.Quiet)
    std::fprintf(stderr, "imgconv: %d converted, %d failed\n", summary.Count(TRowOutcome::Written), failed);
  return failed ? kExitFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    Error(e.what());
    return kExitFailed;
  }
}
