// imgconv: the conversion engine without a window.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "cli/formats.h"
#include "cli/options.h"
#include "cli/output_flags.h"
#include "cli/platform/console.h"
#include "cli/terminal.h"
#include "engine/conversion.h"
#include "engine/filelist.h"
#include "engine/folderwatch.h"
#include "engine/formatstage.h"
#include "engine/inifile.h"
#include "engine/namepattern.h"
#include "engine/outputnamer.h"
#include "engine/paths.h"
#include "engine/workermemory.h"
#include "engine/presets.h"
#include "engine/sizetarget.h"
#include "engine/variants.h"
#include "imaging/codecs/builtin.h"
#include "imaging/core/globals.h"
#include "imaging/core/platform/file.h"
#include "imaging/core/platform/path.h"
#include "imaging/proc/imagevect.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // what shells report for a program ended by Ctrl+C

// Set by a stop request (Ctrl+C, SIGTERM): the run stops cleanly, removing its temporaries. A
// second request ends the process at once.
std::atomic<bool> gStop{false};

void Error(const std::string& text) { std::fprintf(stderr, "imgconv: %s\n", text.c_str()); }

std::string Absolute(const std::string& path) { return IEAbsolutePath(path); }

// Adds a named file, or the readable files of a named folder with their place below it; false when
// the name could not be used (reported).
bool AddInput(const std::string& input, TFileListBuilder& list) {
  TIEFileInfo info;
  if (!IEGetFileInfo(input, info)) {
    Error("no such file or folder: " + input);
    return false;
  }
  if (info.IsFolder) {
    bool ok = true;
    auto onError = [&](const std::string& path, const std::string& reason) {
      Error("cannot read folder " + path + ": " + reason);
      ok = false;
    };
    const std::string root = Absolute(input);
    for (const std::string& f : FindFiles(root, IsListableExt, &gStop, onError)) list.Add(f, root);
    return ok;
  }
  if (!info.IsFile) {
    Error("not a file or folder: " + input);
    return false;
  }
  if (!IsListableFile(input)) {
    Error("unsupported input type: " + input);
    return false;
  }
  list.Add(Absolute(input));
  return true;
}

// The names a --files-from list holds: one a line (a CR before the break is dropped) or NUL-ended;
// empty entries are skipped. Throws EUsageError when the list cannot be read.
std::vector<std::string> ReadFileList(const std::string& path, bool nullSeparated) {
  std::FILE* f = path == "-" ? stdin : IEOpenCFile(path, "rb");
  if (!f) throw EUsageError("--files-from: cannot read " + path + ": " + std::strerror(errno));
  std::string text;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  const bool failed = std::ferror(f);
  if (f != stdin) std::fclose(f);
  if (failed) throw EUsageError("--files-from: cannot read " + path);
  std::vector<std::string> names;
  const char end = nullSeparated ? '\0' : '\n';
  for (size_t start = 0; start < text.size();) {
    size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    std::string name = text.substr(start, stop - start);
    if (!nullSeparated && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = stop + 1;
  }
  return names;
}

// Every input in command-line order, lists expanded where they stand; returns the number of names
// that could not be used.
int BuildFileList(const TCliOptions& opts, TFileListBuilder& list) {
  int bad = 0;
  for (const TInput& input : opts.Inputs) {
    if (!input.IsList) {
      bad += !AddInput(input.Path, list);
      continue;
    }
    for (const std::string& name : ReadFileList(input.Path, opts.NullSeparated)) {
      if (gStop) return bad;
      bad += !AddInput(name, list);
    }
  }
  return bad;
}

bool MakeOutputFolder(const TAppSettings& s) {
  if (s.OutputSameAsInput || DirectoryExists(s.OutputFolder)) return true;
  std::error_code ec;
  std::filesystem::create_directories(IEPathFromUtf8(s.OutputFolder), ec);
  return DirectoryExists(s.OutputFolder);
}

// Fewer workers than asked when the free memory would not hold them all.
void LimitJobsToMemory(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants, bool quiet,
                       TRunOptions& run) {
  if (run.Jobs <= 1 || rows.size() <= 1) return;
  const int64_t available = AvailableMemory();
  if (available < 0) return;
  // Several variants copy the image read instead of taking it: it is held twice.
  const int64_t perWorker =
      WorkerMemoryEstimate(rows, CombinedReadTarget(variants), run.HandOverImage && variants.size() == 1, available);
  const int fit = WorkersThatFit(run.Jobs, perWorker, available);
  if (fit == run.Jobs) return;
  if (!quiet)
    std::fprintf(stderr, "imgconv: %d jobs instead of %d: a file may need %lld MiB and %lld MiB are free\n", fit,
                 run.Jobs, static_cast<long long>(perWorker >> 20), static_cast<long long>(available >> 20));
  run.Jobs = fit;
}

int64_t SizeOf(const std::string& path) {
  TIEFileInfo info;
  return IEGetFileInfo(path, info) ? info.Size : -1;
}

// One output of each file: the settings and effects the command line gives it.
struct TCliVariant {
  std::string Name;
  TAppSettings Settings;
  TEffectSettings Effects;
};

// The outputs of the run: one per --preset and per section of each --variants file, in the order
// given, each from the settings file, then its preset or section, then the flags (which apply to
// every variant); without either, the one output of the settings and flags. Throws EUsageError.
std::vector<TCliVariant> CommandLineVariants(int argc, char** argv, TCliOptions& opts, const std::string& presets) {
  const TAppSettings base = opts.Settings;
  const TEffectSettings baseFx = opts.Effects;
  std::vector<TCliVariant> variants;
  std::vector<TVariantSpec> specs;
  for (const auto& [flag, value] : FlagValues(argc, argv, {"--preset", "--variants"})) {
    if (flag == "--preset") {
      if (!IsPresetName(value) || !LoadPreset(presets, value, opts.Settings, opts.Effects))
        throw EUsageError("--preset: no preset named '" + value + "' (imgconv --list-presets shows them)");
      opts.Settings = base;
      opts.Effects = baseFx;
      specs.push_back({value, value, ""});
      continue;
    }
    try {
      for (TVariantSpec& spec : ReadVariantsFile(value)) specs.push_back(std::move(spec));
    } catch (const std::runtime_error& e) {
      throw EUsageError(std::string("--variants: ") + e.what());
    }
  }
  if (specs.empty()) {
    ParseCommandLine(argc, argv, opts);
    variants.push_back({"", opts.Settings, opts.Effects});
  }
  for (size_t k = 0; k < specs.size(); ++k) {
    TCliOptions each;
    each.Settings = base;
    each.Effects = baseFx;
    try {
      ApplyVariant(specs[k], presets, each.Settings, each.Effects);
    } catch (const std::runtime_error& e) {
      throw EUsageError(e.what());
    }
    ParseCommandLine(argc, argv, each);
    variants.push_back({specs.size() > 1 ? specs[k].Name : "", each.Settings, each.Effects});
    if (k == 0) opts = std::move(each);
  }
  if (variants.size() > 1 && !opts.SavePreset.empty())
    throw EUsageError("--save-preset stores one set of settings, not the several of --variants or --preset");
  // A pattern from the settings file, a preset or a variants file fails here, not at the first file.
  for (const TCliVariant& v : variants) {
    try {
      TNamePattern check(v.Settings.OutputOptions.NamePattern);
    } catch (const std::invalid_argument& e) {
      throw EUsageError(v.Name.empty() ? e.what() : "variant [" + v.Name + "]: " + e.what());
    }
  }
  return variants;
}

// --max-size given on the command line for outputs that have no quality to choose is a mistake
// worth stopping for; from a settings file or preset it is only told in the log.
void CheckMaxSizeFlag(int argc, char** argv, const std::vector<TCliVariant>& variants) {
  if (FlagValues(argc, argv, {"--max-size"}).empty()) return;
  std::string why;
  for (const TCliVariant& v : variants) {
    if (v.Settings.OutputOptions.MaxSize <= 0) return;
    TIOParamsVals p;
    p.WebPLossless = v.Settings.WebPLossless;
    p.JxlLossless = v.Settings.JXLLossless;
    p.AvifLossless = v.Settings.AVIFLossless;
    if (SizeTargetApplies(OutputExtensionOf(v.Settings.OutputFormat), p, &why)) return;
  }
  throw EUsageError("--max-size applies to lossy JPEG, WebP, JPEG XL and AVIF output only: " + why);
}

// The part of the list this process converts, the rest of its share settled beforehand.
struct TWork {
  std::vector<TFileRow> Rows;
  std::vector<TPlannedOutput> Outputs;  // per row and variant
  int Skipped = 0, Failed = 0;
};

// Plans the names of the whole list, takes this shard's rows and settles the outputs that need no
// run: the output is there (skipped with --skip-existing, else a failure: a shard cannot number
// around it) or no name was free. A row stays when any of its outputs is still to be made.
TWork SelectWork(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants,
                 const TCliOptions& opts, std::time_t today, TTerminalSink& log) {
  const bool fromListAlone = opts.Sharded || opts.SkipExisting;
  const size_t count = variants.size();
  const std::vector<TPlannedOutput> plan = PlanOutputNames(
      rows, variants, fromListAlone ? TExistingOutputs::Ignored : TExistingOutputs::Taken, &gStop, today);
  const std::vector<bool> mine = RowsOfShard(plan, opts.Sharded ? opts.Shard : TShard{}, int(count));
  TWork work;
  for (size_t i = 0; i < rows.size() && !gStop; ++i) {
    if (!mine[i]) continue;
    const std::string source = AddTrailingBackslash(rows[i].Path) + rows[i].FileName;
    bool anyLeft = false;
    std::vector<TPlannedOutput> outputs;
    for (size_t v = 0; v < count; ++v) {
      TPlannedOutput out = plan[i * count + v];
      const std::string what = count > 1 ? " (" + variants[v].Name + ")" : "";
      TJsonRecord record{source, count > 1 ? variants[v].Name : "", out.Path, "", "", SizeOf(source), -1, 0};
      if (out.Path.empty()) {
        record.Status = "failed";
        record.Error = out.Error;
        log.Settled(record, "Error naming " + source + what + ": " + record.Error);
        ++work.Failed;
        out.Skip = true;
      } else if (fromListAlone && !variants[v].Settings.OverwriteFile && FileExists(out.Path)) {
        record.OutputBytes = SizeOf(out.Path);
        if (opts.SkipExisting) {
          record.Status = "skipped";
          if (opts.DryRun) log.Settled(record, source + " -> " + out.Path + " (exists, skipped)");
          else if (opts.LogFormat == TLogFormat::Json) log.Settled(record, "");
          ++work.Skipped;
        } else {
          record.Status = "failed";
          record.Error = "the output exists already (--skip-existing leaves it, --overwrite replaces it)";
          log.Settled(record, "Error writing " + out.Path + ": " + record.Error);
          ++work.Failed;
        }
        out.Skip = true;
      } else {
        if (opts.DryRun) {
          record.Status = "planned";
          log.Settled(record, source + " -> " + out.Path);
        }
        anyLeft = true;
      }
      outputs.push_back(std::move(out));
    }
    if (!anyLeft) continue;
    work.Rows.push_back(rows[i]);
    work.Outputs.insert(work.Outputs.end(), outputs.begin(), outputs.end());
  }
  return work;
}

struct TBatchResult {
  int Converted = 0, Failed = 0, Skipped = 0;
  bool Stopped = false, FolderFailed = false;
};

// One list through the run: names planned, this shard's share settled, the rest converted. badInputs:
// names of the command line that could not be used, counted as failures.
TBatchResult ConvertBatch(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants,
                          const TCliOptions& opts, TTerminalSink& terminal, int badInputs) {
  TBatchResult result;
  TWork work = SelectWork(rows, variants, opts, std::time(nullptr), terminal);
  result.Skipped = work.Skipped;
  if (gStop) {
    result.Stopped = true;
    return result;
  }
  if (opts.DryRun) {
    result.Failed = work.Failed + badInputs;
    return result;
  }
  if (!work.Rows.empty() && !MakeOutputFolder(opts.Settings)) {
    Error(std::string(kFailCreateFolderMessage) + " (" + opts.Settings.OutputFolder + ")");
    result.FolderFailed = true;
    return result;
  }

  TRunOptions run;
  run.ContinueAfterErrors = true;
  run.ReportMissingFiles = true;
  run.FreshParamsPerRow = true;
  run.Jobs = opts.Jobs > 0 ? opts.Jobs : IEGlobalSettings().ProcessorCount();
  run.Cancel = &gStop;
  run.HandOverImage = true;
  run.Outputs = &work.Outputs;
  run.SkippedBefore = work.Skipped;
  run.FailedBefore = work.Failed + badInputs;
  LimitJobsToMemory(work.Rows, variants, opts.Quiet, run);

  TImageView source;
  TImageVect dest;
  const TRunSummary summary = RunConversion(work.Rows, variants, source, dest, terminal, run);
  terminal.EndProgress();
  result.Converted = summary.CountOutputs(TRowOutcome::Written);
  result.Failed = int(summary.Outputs.size()) - result.Converted + work.Failed + badInputs;
  result.Stopped = summary.Cancelled || gStop;
  return result;
}

// What makes a --watch command line unusable; "" when it is fine.
std::string WatchUsageError(const TCliOptions& opts, const std::vector<TCliVariant>& variants) {
  if (!opts.Inputs.empty()) return "--watch takes no other files or folders";
  if (opts.Sharded || opts.DryRun) return "--watch cannot be combined with --shard or --dry-run";
  std::error_code ec;
  const std::string root =
      IEPathToUtf8(std::filesystem::weakly_canonical(IEPathFromUtf8(opts.WatchFolder), ec)) + kPathDelim;
  for (const TCliVariant& v : variants) {
    if (v.Settings.OutputSameAsInput || v.Settings.OutputFolder.empty())
      return "--watch needs an output folder (--out DIR) outside the watched folder";
    // Outputs written into the watched tree would arrive there as new images.
    const std::string out =
        IEPathToUtf8(std::filesystem::weakly_canonical(IEPathFromUtf8(v.Settings.OutputFolder), ec)) + kPathDelim;
    if (out.compare(0, root.size(), root) == 0) return "--watch: the output folder lies inside the watched folder";
  }
  return "";
}

// --watch: what is in the folder now, then every image that arrives, until a stop signal. Outputs
// already there are left alone (as --skip-existing does), so a restart converts only what is missing.
int Watch(TCliOptions& opts, const std::vector<TOutputVariant>& variants) {
  const std::string root = Absolute(opts.WatchFolder);
  // Names from the list alone, an output already there counts as done: what --skip-existing does.
  opts.SkipExisting = true;
  TFolderWatchOptions options;
  options.Recursive = true;
  options.SettleMs = opts.WatchSettleMs;
  options.Accept = [](const std::string& path) { return IsListableFile(path); };
  std::unique_ptr<TFolderWatch> watch;
  try {
    watch = std::make_unique<TFolderWatch>(root, options);
  } catch (const EFolderWatchError& e) {
    Error(e.what());
    return kExitFailed;
  }
  TTerminalSink terminal(opts.Quiet, opts.LogFormat == TLogFormat::Json);
  int converted = 0, failed = 0;
  auto convert = [&](const std::vector<TFileRow>& rows) {
    if (rows.empty()) return true;
    const TBatchResult r = ConvertBatch(rows, variants, opts, terminal, 0);
    converted += r.Converted;
    failed += r.Failed;
    return !r.FolderFailed;
  };
  if (!opts.Quiet) Error("watching " + root + " (Ctrl+C stops)");
  // What is there already, listed once the watch runs, so that nothing falls between the two.
  TFileListBuilder first;
  for (const std::string& f : watch->Existing()) first.Add(f, root);
  if (!convert(first.Rows())) return kExitFailed;
  while (!gStop) {
    const std::vector<std::string> files = watch->WaitForFiles(1000, &gStop);
    if (files.empty()) continue;
    TFileListBuilder batch;
    for (const std::string& f : files) batch.Add(f, root);
    if (!convert(batch.Rows())) return kExitFailed;
  }
  if (!opts.Quiet) std::fprintf(stderr, "imgconv: stopped watching, %d converted, %d failed\n", converted, failed);
  return 0;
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
  const std::string presets = PresetFolder(product.Name);
  std::vector<TCliVariant> cliVariants;
  try {
    std::string settingsPath = FindFlagValue(argc, argv, "--settings");
    TIniDocument ini;
    if (!settingsPath.empty()) {
      if (!ini.LoadFromFile(settingsPath)) throw EUsageError("--settings: no such file: " + settingsPath);
    } else {
      ini.LoadFromFile(SettingsFolderFor(product.Name, false) + SettingsFileName(product.Name));
    }
    ReadSettings(opts.Settings, ini);
    cliVariants = CommandLineVariants(argc, argv, opts, presets);
    CheckMaxSizeFlag(argc, argv, cliVariants);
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
  if (opts.ListPresets) {
    for (const std::string& name : ListPresets(presets)) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (!opts.SavePreset.empty()) {
    try {
      SavePreset(presets, opts.SavePreset, opts.Settings, opts.Effects);
    } catch (const std::exception& e) {
      Error(e.what());
      return kExitFailed;
    }
    if (!opts.Quiet) Error("preset '" + opts.SavePreset + "' saved");
    if (opts.Inputs.empty()) return 0;
  }
  // An output type the system's libraries cannot write fails here, not at the end of a batch.
  for (const TCliVariant& v : cliVariants) {
    const std::string outputExt = OutputExtensionOf(v.Settings.OutputFormat);
    if (!OutputTypeWritable(outputExt)) {
      Error("cannot write " + outputExt + " files here: the system's image libraries lack the encoder (see --list-formats)");
      return kExitUsage;
    }
  }
  if (!opts.WatchFolder.empty()) {
    if (const std::string why = WatchUsageError(opts, cliVariants); !why.empty()) {
      Error(why);
      return kExitUsage;
    }
  } else if (opts.Inputs.empty()) {
    Error("no files or folders given");
    std::fprintf(stderr, "Usage: imgconv [options] FILES-OR-FOLDERS...  (imgconv --help for more)\n");
    return kExitUsage;
  }

  // Log lines name outputs the way they name sources: in full.
  for (TAppSettings* s : [&] {
         std::vector<TAppSettings*> all{&opts.Settings};
         for (TCliVariant& v : cliVariants) all.push_back(&v.Settings);
         return all;
       }())
    if (!s->OutputSameAsInput && !s->OutputFolder.empty()) s->OutputFolder = Absolute(s->OutputFolder);

  // Each variant's stages, from effect settings that live as long as the run.
  std::vector<TOutputVariant> variants;
  for (const TCliVariant& v : cliVariants) {
    TConversionStages stages;
    const TEffectSettings& fx = v.Effects;
    stages.Effects = [&fx](TImageView& source, TImageVect& dest) { ApplyEffects(fx, source, dest); };
    stages.Format = PrepareForOutputFormat;
    if (v.Settings.ShrinkOnLoad)
      stages.ReadTarget = [&fx](int32_t w, int32_t h) { return ShrinkOnLoadTarget(fx, w, h); };
    stages.OutputSize = [&fx](int32_t w, int32_t h) { return EffectOutputSize(fx, w, h); };
    variants.push_back({v.Name, v.Settings, std::move(stages)});
  }

  CatchStopRequests(gStop);
  if (!opts.WatchFolder.empty()) return Watch(opts, variants);
  TFileListBuilder list;
  int badInputs = 0;
  try {
    badInputs = BuildFileList(opts, list);
  } catch (const EUsageError& e) {
    Error(e.what());
    return kExitUsage;
  }
  if (gStop) return kExitInterrupted;
  if (list.Rows().empty()) {
    if (badInputs == 0 && !opts.Quiet) Error("no image files found");
    return badInputs ? kExitFailed : 0;
  }

  TTerminalSink terminal(opts.Quiet, opts.LogFormat == TLogFormat::Json);
  const TBatchResult result = ConvertBatch(list.Rows(), variants, opts, terminal, badInputs);
  if (result.FolderFailed) return kExitFailed;
  if (result.Stopped) {
    if (!opts.Quiet) std::fprintf(stderr, "imgconv: stopped, %d converted\n", result.Converted);
    return kExitInterrupted;
  }
  if (opts.DryRun) return result.Failed ? kExitFailed : 0;
  if (!opts.Quiet) {
    std::string skipped = result.Skipped ? ", " + std::to_string(result.Skipped) + " skipped (output exists)" : "";
    std::fprintf(stderr, "imgconv: %d converted, %d failed%s\n", result.Converted, result.Failed, skipped.c_str());
  }
  return result.Failed ? kExitFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareConsole();
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  try {
    return Main(int(args.size()), argp.data());
  } catch (const std::exception& e) {
    Error(e.what());
    return kExitFailed;
  }
}
