#include "engine/conversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "engine/carry.h"
#include "engine/outputfile.h"
#include "engine/outputnamer.h"
#include "engine/paths.h"
#include "engine/shell.h"
#include "imaging/codecs/builtin.h"
#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "imaging/proc/imagevect.h"

namespace {

struct TRunContext {
  const std::vector<TFileRow>& rows;
  const TAppSettings& settings;
  const TConversionStages& stages;
  const TRunOptions& options;
  std::string outputExt;
  TOutputNamer& namer;
  TCarryPlan carry;
  const TIEGlobalSettings& library;  // as the run found them; every thread of the run sees this copy
};

void AddBlockEnd(TStatusSink& sink) {
  sink.AddLine("");
  sink.Refresh();
}

void AddReadError(TStatusSink& sink, const TFileRow& row) {
  sink.AddLine("Error reading " + row.FileName + " ...");
  AddBlockEnd(sink);
}

void AddReport(TStatusSink& sink, const TIOParamsVals& p) {
  auto n = [](int64_t v) { return std::to_string(v); };
  sink.AddLine("FileType: " + p.FileTypeDescription() + " ...");
  sink.AddLine("Dimensions: " + n(p.Width) + " x " + n(p.Height) + " pixels ...");
  sink.AddLine("DPI: " + n(p.DpiX) + " ...");
  sink.AddLine("Color: " + ColorCountText(p.BitsPerSample * p.SamplesPerPixel) + " colors ...");
  sink.AddLine("BitsPerSample: " + n(p.BitsPerSample) + " ...");
  sink.AddLine("SamplesPerPixel: " + n(p.SamplesPerPixel) + " ...");
  sink.AddLine("ColorMapCount: " + n(p.ColorMapCount()) + " ...");
}

void AddFormatReport(TStatusSink& sink, const TIOParamsVals& p, const std::string& outputPath) {
  switch (DetectFileType(outputPath, false)) {
    case ioPNG: sink.AddLine("PNG Compression: " + std::to_string(p.PngCompression) + " ..."); break;
    case ioJPEG: sink.AddLine("JPEG Quality: " + std::to_string(p.JpegQuality) + " ..."); break;
    case ioTIFF:
      sink.AddLine("TIFF Compression: " + TiffCompressionText(p.TiffCompression) + " ...");
      sink.AddLine("TIFF JPEGQuality: " + std::to_string(p.TiffJpegQuality) + " ...");
      break;
    case ioWEBP:
      sink.AddLine(p.WebPLossless ? std::string("WebP Compression: lossless ...")
                                  : "WebP Quality: " + std::to_string(p.WebPQuality) + " ...");
      break;
    case ioJXL:
      sink.AddLine(p.JxlLossless || p.JxlQuality >= 100 ? std::string("JPEG XL Compression: lossless ...")
                                                        : "JPEG XL Quality: " + std::to_string(p.JxlQuality) + " ...");
      break;
    case ioAVIF:
      sink.AddLine(p.AvifLossless ? std::string("AVIF Compression: lossless ...")
                                  : "AVIF Quality: " + std::to_string(p.AvifQuality) + " ...");
      break;
    default: break;
  }
}

// Writes the destination under a temporary name and moves it into place only when the writer
// finished cleanly; a failure leaves nothing behind. Raised errors pass on after the log line.
bool WriteOutput(TImageVect& dest, const std::string& outputPath, bool overwrite, TNameTicket& ticket,
                 TStatusSink& sink, std::string& tempPath, const std::atomic<bool>* cancel, std::string& error) {
  TImageIO& io = dest.IO();
  std::unique_ptr<TOutputFile> file;
  try {
    file = std::make_unique<TOutputFile>(outputPath);
    tempPath = file->TempPath();
    io.SaveFile(file->TempPath(), -1);
    if (io.Aborting || !file->HasContent()) {
      file->Discard();
      error = io.WriteError.empty() ? std::string("The encoder could not write this image") : io.WriteError;
      return false;
    }
    ticket.WaitForEarlierHolders();
    if (cancel && cancel->load()) {  // the last moment a stop can still leave nothing behind
      file->Discard();
      return false;
    }
    std::string why;
    if (file->Commit(overwrite, &why)) return true;
    error = "Cannot move the finished file into place: " + why;
    return false;
  } catch (...) {
    if (file) file->Discard();
    sink.AddLine("Error writing file ...");
    sink.Refresh();
    throw;
  }
}

// Shrink on load: tells the reader how much of the file the effect stage needs, from its header.
void AskForReadTarget(const TRunContext& ctx, TImageView& source, const std::string& path) {
  TIOParamsVals& p = source.IO().Params;
  p.ShrinkToWidth = p.ShrinkToHeight = 0;
  if (!ctx.stages.ReadTarget) return;
  TImageIO header;
  header.ReadFileParams(path);
  const TIOParamsVals& h = header.Params;
  if (h.FileType == 0 || h.Width <= 0 || h.Height <= 0) return;
  const bool turned = p.AdjustOrientation && h.Orientation >= 5 && h.Orientation <= 8;
  const TIESize t = turned ? ctx.stages.ReadTarget(h.Height, h.Width) : ctx.stages.ReadTarget(h.Width, h.Height);
  p.ShrinkToWidth = t.Width;
  p.ShrinkToHeight = t.Height;
}

// The types the library reads by extension, and AVI videos: the program offers them, and the run
// converts the frame at ImageIndex (the first). Other video stays out.
bool RunReadable(const std::string& path) { return IsKnownFileType(path, false) || IEExtractFileExt(path) == ".avi"; }

bool StopRequested(const TRunContext& ctx) {
  return ctx.options.Cancel && ctx.options.Cancel->load(std::memory_order_relaxed);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

TRowOutcome ConvertRow(const TRunContext& ctx, int i, TImageView& source, TImageVect& dest, TStatusSink& sink,
                       TRowReport& report) {
  TNameTicket ticket(ctx.namer, i);
  auto outcome = [&](TRowOutcome o, std::string error) {
    report.Error = std::move(error);
    return o;
  };
  auto cancelled = [&] { return outcome(TRowOutcome::Cancelled, "stopped before the file was written"); };
  if (StopRequested(ctx)) return cancelled();
  const TFileRow& row = ctx.rows[size_t(i)];
  const std::string sourcePath = AddTrailingBackslash(row.Path) + row.FileName;
  report.SourcePath = sourcePath;
  if (!RegularFileExists(sourcePath)) {
    if (ctx.options.ReportMissingFiles) {
      sink.AddLine("Error reading " + row.FileName + " ...");
      sink.AddLine("File not found ...");
      AddBlockEnd(sink);
    }
    return outcome(TRowOutcome::Missing, "File not found");
  }
  report.SourceBytes = FileSize(sourcePath);
  sink.Reading(i, sourcePath);
  sink.AddLine("Reading " + sourcePath + " ...");
  sink.Refresh();
  if (ctx.options.HandOverImage) dest.IEBitmap()->FreeImage();
  dest.Clear();
  if (!RegularFileExists(sourcePath) || !RunReadable(sourcePath)) {
    const std::string unsupported = IEUpperCase(ExtractFileExt(row.FileName)) + " files are not supported";
    sink.AddLine("Error reading " + row.FileName + " ...");
    sink.AddLine(unsupported + " ...");
    AddBlockEnd(sink);
    return outcome(TRowOutcome::Unsupported, unsupported);
  }
  const std::string readError =
      "Error reading " + row.FileName + ": the file is damaged, cut short or not an image of a type the library reads";
  const std::string copyError = "Error reading " + row.FileName + ": not enough memory for the image";
  // Photos come out upright: the stored orientation is applied to the pixels, none is written.
  source.IO().Params.AdjustOrientation = true;
  AskForReadTarget(ctx, source, sourcePath);
  // A failed read leaves a partial or stale image behind; writing it would pass off another
  // picture (or half of one) as this file's conversion.
  const TCarryPlan& carry = ctx.carry;
  const bool read =
      carry.Active() ? LoadSourceForPlan(source.IO(), sourcePath, carry) : source.IO().LoadFile(sourcePath, -1);
  TIOParamsVals& readParams = source.IO().Params;
  readParams.ShrinkToWidth = readParams.ShrinkToHeight = 0;
  // A shrunk image is drawn at the size it has in its file; 0 x 0: the bitmap's own size.
  TIELayer& original = source.LayerAt(0);
  original.LayerWidth = readParams.ShrunkFromWidth;
  original.LayerHeight = readParams.ShrunkFromHeight;
  if (StopRequested(ctx)) return cancelled();
  if (!read) {
    AddReadError(sink, row);
    return outcome(TRowOutcome::ReadFailed, readError);
  }
  const TReadPixels readPixels = ReadPixelsForJxl(readParams, *source.IEBitmap(), ctx.outputExt, ctx.settings);
  try {
    if (ctx.options.HandOverImage) {
      const int32_t w = original.DrawnWidth(), h = original.DrawnHeight();
      dest.TakeImage(source);
      original.LayerWidth = w;
      original.LayerHeight = h;
    } else {
      dest.AssignImage(source);
    }
  } catch (const std::exception&) {
    AddReadError(sink, row);
    return outcome(TRowOutcome::ReadFailed, copyError);
  }
  if (dest.IEBitmap()->IsEmpty() && !source.IEBitmap()->IsEmpty()) {  // the copy could not allocate
    AddReadError(sink, row);
    return outcome(TRowOutcome::ReadFailed, copyError);
  }
  if (ctx.options.FreshParamsPerRow || ctx.options.Jobs > 1) {
    dest.IO().Params.ResetParams();
    dest.IO().ViewChanged();  // the copied resolution
  }
  TIEICC profile;
  if (carry.Active()) profile = SettleColors(source.IO().Params, *dest.IEBitmap(), carry);

  const std::string outputPath = ticket.Reserve(row, ctx.outputExt, ctx.settings);
  report.OutputPath = outputPath;
  if (ctx.stages.Effects) ctx.stages.Effects(source, dest);
  if (StopRequested(ctx)) return cancelled();
  if (ctx.stages.Format) ctx.stages.Format(dest, ctx.outputExt, ctx.settings, sink);
  if (StopRequested(ctx)) return cancelled();
  TIOParamsVals& destParams = dest.IO().Params;
  if (carry.Active())
    CarryMetadata(source.IO().Params, destParams, dest.IEBitmap()->Width(), dest.IEBitmap()->Height(), profile, carry);
  // Set on every row: a JPEG left from an earlier row or run must never reach another output.
  destParams.JxlJpegSource = ctx.outputExt == ".jxl" ? JpegToStoreWhole(source.IO().Params, readPixels, *dest.IEBitmap(),
                                                                         sourcePath, ctx.settings, carry)
                                                     : nullptr;

  sink.AddLine("Writing " + outputPath + " ...");
  if (ctx.settings.KeepFolderTree && !row.Subfolder.empty()) {
    // A folder that cannot be made shows as the temporary file that cannot be created in it.
    std::error_code ec;
    std::filesystem::create_directories(ExtractFilePath(outputPath), ec);
  }
  std::string tempPath, writeError;
  const bool written = WriteOutput(dest, outputPath, ctx.settings.OverwriteFile, ticket, sink, tempPath,
                                   ctx.options.Cancel, writeError);
  destParams.JxlJpegSource.reset();
  if (!written && StopRequested(ctx)) return cancelled();
  sink.AddLine(written ? "File written sucessfully ..." : "Error writing file ...");
  if (!written && !writeError.empty()) sink.AddLine(writeError + " ...");
  TIOParamsVals& params = dest.IO().Params;
  if (written) {
    dest.IO().ReadFileParams(outputPath);
    report.OutputBytes = FileSize(outputPath);
  } else {
    // Report what reading back a missing file leaves, whatever an older file of that name holds.
    dest.IO().ReadFileParams(tempPath);
    params.FileName = outputPath;
  }
  AddReport(sink, params);
  if (written) AddFormatReport(sink, params, outputPath);
  ticket.Finish();
  AddBlockEnd(sink);
  return written ? TRowOutcome::Written : outcome(TRowOutcome::WriteFailed, "Error writing file: " + writeError);
}

TRowReport ConvertRowGuarded(const TRunContext& ctx, int i, TImageView& source, TImageVect& dest, TStatusSink& sink) {
  const auto start = std::chrono::steady_clock::now();
  TRowReport report;
  report.Row = i;
  auto finish = [&](TRowOutcome o) {
    report.Outcome = o;
    report.Milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return report;
  };
  if (!ctx.options.ContinueAfterErrors && ctx.options.Jobs <= 1)
    return finish(ConvertRow(ctx, i, source, dest, sink, report));
  std::string what;
  try {
    return finish(ConvertRow(ctx, i, source, dest, sink, report));
  } catch (const std::bad_alloc&) {
    what = "Out of memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "Unknown error";
  }
  sink.AddLine(what + " ...");
  AddBlockEnd(sink);
  report.Error = what;
  return finish(TRowOutcome::Raised);
}

// Records what a row says so that rows converted at the same time can be logged in list order.
class TRecordingSink : public TStatusSink {
 public:
  void Clear() override {}
  void AddLine(const std::string& line) override { ops_.push_back({Op::Line, line, 0}); }
  void Refresh() override { ops_.push_back({Op::Refresh, {}, 0}); }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void Show() override {}
  void Hide() override {}
  void Reading(int row, const std::string& path) override { ops_.push_back({Op::Reading, path, row}); }
  void RowFinished(const TRowReport& report) override {
    ops_.push_back({Op::Finished, {}, 0});
    report_ = report;
  }

  void ReplayTo(TStatusSink& sink) const {
    for (const Entry& e : ops_) {
      switch (e.op) {
        case Op::Line: sink.AddLine(e.text); break;
        case Op::Refresh: sink.Refresh(); break;
        case Op::Reading: break;  // told live, when the worker started the row
        case Op::Finished: sink.RowFinished(report_); break;
      }
    }
  }

 private:
  enum class Op : uint8_t { Line, Refresh, Reading, Finished };
  struct Entry {
    Op op;
    std::string text;
    int value;
  };
  std::vector<Entry> ops_;
  TRowReport report_;
};

// Rows on several workers, each with its own pair of images. Only the calling thread talks to the
// sink: it replays each row's log in list order as soon as all rows before it are done, and moves
// the progress bar whenever any row ends.
void RunRowsInParallel(const TRunContext& ctx, TImageView& source, TImageVect& dest, TStatusSink& sink,
                       TRunSummary& summary) {
  const int n = int(ctx.rows.size());
  const int jobs = std::min(ctx.options.Jobs, n);
  struct Slot {
    TRecordingSink log;
    TRowOutcome outcome = TRowOutcome::Missing;
    bool done = false;
  };
  std::vector<Slot> slots(static_cast<size_t>(n));
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> next{0};
  int finished = 0;
  std::vector<std::pair<int, std::string>> started;  // rows whose reading began, not yet told

  // Reading events go straight to the coordinator, so a preview follows the workers live.
  class TStartSink : public TRecordingSink {
   public:
    TStartSink(std::mutex& l, std::condition_variable& c, std::vector<std::pair<int, std::string>>& s)
        : lock_(l), changed_(c), started_(s) {}
    void Reading(int row, const std::string& path) override {
      {
        std::lock_guard<std::mutex> g(lock_);
        started_.emplace_back(row, path);
      }
      changed_.notify_all();
    }

   private:
    std::mutex& lock_;
    std::condition_variable& changed_;
    std::vector<std::pair<int, std::string>>& started_;
  };

  auto work = [&](TImageView& src, TImageVect& dst) {
    for (int i = next++; i < n; i = next++) {
      TStartSink log(lock, changed, started);
      const TRowReport report = ConvertRowGuarded(ctx, i, src, dst, log);
      log.RowFinished(report);
      const TRowOutcome outcome = report.Outcome;
      {
        std::lock_guard<std::mutex> g(lock);
        slots[size_t(i)].log = std::move(static_cast<TRecordingSink&>(log));
        slots[size_t(i)].outcome = outcome;
        slots[size_t(i)].done = true;
        if (outcome != TRowOutcome::Cancelled) ++finished;  // the bar shows what was done
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(size_t(jobs));
  for (int w = 1; w < jobs; ++w)
    workers.emplace_back([&] {
      TIEGlobalSettingsScope library(ctx.library);
      TImageView src;
      TImageVect dst;
      dst.Proc().AutoUndo = false;
      src.IO().Cancel = dst.IO().Cancel = ctx.options.Cancel;
      dst.Proc().Cancel = ctx.options.Cancel;
      work(src, dst);
    });
  workers.emplace_back([&] {
    TIEGlobalSettingsScope library(ctx.library);
    work(source, dest);
  });

  int replayed = 0, shown = 0;
  while (replayed < n) {
    std::vector<TRecordingSink> ready;
    std::vector<std::pair<int, std::string>> starts;
    int done = 0;
    {
      std::unique_lock<std::mutex> g(lock);
      changed.wait(g, [&] { return finished != shown || !started.empty() || slots[size_t(replayed)].done; });
      starts.swap(started);
      done = finished;
      for (int i = replayed; i < n && slots[size_t(i)].done; ++i) {
        summary.Rows[size_t(i)] = slots[size_t(i)].outcome;
        ready.push_back(std::move(slots[size_t(i)].log));
      }
      replayed += int(ready.size());
    }
    for (auto& [row, path] : starts) sink.Reading(row, path);
    for (const TRecordingSink& log : ready) log.ReplayTo(sink);
    if (done != shown) {
      shown = done;
      sink.SetProgressPosition(shown);
    }
  }
  for (auto& t : workers) t.join();
}

}  // namespace

int TRunSummary::Count(TRowOutcome outcome) const { return int(std::count(Rows.begin(), Rows.end(), outcome)); }

int TRunSummary::NotWritten() const { return int(Rows.size()) - Count(TRowOutcome::Written); }

int TRunSummary::Failed() const {
  return Count(TRowOutcome::ReadFailed) + Count(TRowOutcome::WriteFailed) + Count(TRowOutcome::Unsupported) +
         Count(TRowOutcome::Raised);
}

std::string TiffCompressionText(int code) {
  switch (code) {
    case 0: return "Uncompressed TIFF";
    case 1: return "TIFF_CCITT1D Bilevel Huffman compression";
    case 2: return "Bilevel Group 3 CCITT compression, monodimensional";
    case 3: return "Bilevel Group 3 CCITT compression, bidimensional";
    case 4: return "Bilevel Group 4 CCITT compression, bidimensional";
    case 5: return "LZW compression";
    case 8: return "RLE compression";
    default: return "";
  }
}

TRunSummary RunConversion(const std::vector<TFileRow>& rows, const TAppSettings& settings, TImageView& source,
                          TImageVect& dest, const TConversionStages& stages, TStatusSink& sink,
                          const TRunOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  const int n = int(rows.size());
  if (options.Outputs && options.Outputs->size() != rows.size())
    throw std::invalid_argument("RunConversion: the plan names " + std::to_string(options.Outputs->size()) +
                                " outputs for " + std::to_string(n) + " rows");
  TRunSummary summary;
  summary.Rows.assign(size_t(n), TRowOutcome::Missing);
  // Codecs are registered before any worker starts; from then on the registry only reads.
  IEInitialize();
  const TIEGlobalSettings library = IEGlobalSettings();
  TIEGlobalSettingsScope frozen(library);

  sink.SetProgressPosition(0);
  sink.Clear();
  sink.SetProgressMax(n);
  sink.Show();
  sink.Refresh();

  // Nobody undoes inside a run; an undo copy per effect would only double the peak memory.
  struct HolderState {
    TImageView& s;
    TImageVect& d;
    bool undo = d.Proc().AutoUndo;
    ~HolderState() {
      d.Proc().AutoUndo = undo;
      s.IO().Cancel = d.IO().Cancel = nullptr;
      d.Proc().Cancel = nullptr;
    }
  } holders{source, dest};
  dest.Proc().AutoUndo = false;
  source.IO().Cancel = dest.IO().Cancel = options.Cancel;
  dest.Proc().Cancel = options.Cancel;

  TOutputNamer namer(n, options.Outputs);
  const std::string outputExt = OutputExtensionOf(settings.OutputFormat);
  const TRunContext ctx{rows, settings, stages, options, outputExt, namer, MakeCarryPlan(settings, outputExt), library};
  if (options.Jobs > 1 && n > 1) {
    RunRowsInParallel(ctx, source, dest, sink, summary);
  } else {
    for (int i = 0; i < n; ++i) {
      const TRowReport report = ConvertRowGuarded(ctx, i, source, dest, sink);
      summary.Rows[size_t(i)] = report.Outcome;
      sink.RowFinished(report);
      if (report.Outcome != TRowOutcome::Cancelled) sink.SetProgressPosition(i + 1);
    }
  }

  summary.Cancelled = summary.Count(TRowOutcome::Cancelled) > 0;
  if (summary.Cancelled) sink.AddLine(CancelledLine(summary.Count(TRowOutcome::Written)));
  // A missing file that was not reported was skipped, as the run skips it.
  if (!options.ReportMissingFiles)
    for (TRowOutcome& o : summary.Rows)
      if (o == TRowOutcome::Missing) ++summary.Skipped;
  summary.Skipped += options.SkippedBefore;
  summary.Milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const int failed =
      summary.Failed() + (options.ReportMissingFiles ? summary.Count(TRowOutcome::Missing) : 0) + options.FailedBefore;
  sink.AddLine(SummaryLine(summary.Count(TRowOutcome::Written), failed, summary.Skipped, summary.Milliseconds));
  sink.Refresh();
  sink.SetProgressPosition(0);
  sink.Hide();
  return summary;
}

std::string CancelledLine(int converted) {
  return "Conversion cancelled: " + std::to_string(converted) + (converted == 1 ? " file was" : " files were") +
         " converted before the stop ...";
}

std::string SummaryLine(int written, int failed, int skipped, int64_t milliseconds) {
  char time[32];
  const int64_t tenths = (milliseconds + 50) / 100;
  if (tenths < 600)
    std::snprintf(time, sizeof time, "%lld.%lld s", static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10));
  else
    std::snprintf(time, sizeof time, "%lld min %02lld s", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths / 10 % 60));
  return "Summary: " + std::to_string(written) + (written == 1 ? " file" : " files") + " written, " +
         std::to_string(failed) + " failed, " + std::to_string(skipped) + " skipped in " + time + " ...";
}

bool PrepareOutputFolder(const TAppSettings& settings, const TConvertCallbacks& callbacks) {
  if (settings.OutputSameAsInput || DirectoryExists(settings.OutputFolder)) return true;
  bool made = false;
  try {
    std::filesystem::create_directories(settings.OutputFolder);
    made = DirectoryExists(settings.OutputFolder);
  } catch (const std::exception&) {
    made = false;
  }
  if (!made && callbacks.ShowMessage) callbacks.ShowMessage(kFailCreateFolderMessage);
  return made;
}

void CompleteConversion(const std::vector<TFileRow>& rows, TAppSettings& settings, const TConvertCallbacks& callbacks,
                        const std::string& programFolder) {
  const std::string sound = AddTrailingBackslash(programFolder) + "done.wav";
  if (settings.PromptOpenOuput) {
    if (settings.PlayASoundWhenFinished && callbacks.PlaySound) callbacks.PlaySound(sound);
    bool dontAskAgain = !settings.PromptOpenOuput;
    if (callbacks.ConfirmOpenOutput && callbacks.ConfirmOpenOutput(dontAskAgain)) {
      settings.PromptOpenOuput = !dontAskAgain;
      std::string folder = settings.OutputFolder;
      if (settings.OutputSameAsInput) folder = rows.empty() ? std::string() : AddTrailingBackslash(rows.back().Path);
      if (!folder.empty()) {
        TBusyCursor busy;
        if (callbacks.OpenFolder) callbacks.OpenFolder(folder);
        else OpenDocument(folder);
      }
    }
  } else if (settings.PlayASoundWhenFinished) {
    if (callbacks.PlaySound) callbacks.PlaySound(sound);
    if (callbacks.ShowMessage) callbacks.ShowMessage(kConversionCompleteMessage);
  }
}

bool ConvertCommand(const std::vector<TFileRow>& rows, TAppSettings& settings, TImageView& source, TImageVect& dest,
                    const TConversionStages& stages, TStatusSink& sink, const TConvertCallbacks& callbacks,
                    const std::string& programFolder, const TRunOptions& options) {
  if (!PrepareOutputFolder(settings, callbacks)) return false;
  const TRunSummary summary = RunConversion(rows, settings, source, dest, stages, sink, options);
  if (!summary.Cancelled) CompleteConversion(rows, settings, callbacks, programFolder);
  return true;
}
