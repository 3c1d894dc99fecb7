#include "engine/conversion.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "engine/carry.h"
#include "engine/filedates.h"
#include "engine/outputfile.h"
#include "engine/outputnamer.h"
#include "engine/paths.h"
#include "engine/shell.h"
#include "engine/sizetarget.h"
#include "imaging/codecs/builtin.h"
#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "imaging/core/platform/file.h"
#include "imaging/core/platform/path.h"
#include "imaging/core/stream.h"
#include "imaging/proc/imagevect.h"

namespace {

// A variant as the run uses it, fixed for the run.
struct TVariantRun {
  const TOutputVariant& variant;
  std::string outputExt;
  TCarryPlan carry;
  TOutputNaming naming;
};

struct TRunContext {
  const std::vector<TFileRow>& rows;
  const TRunOptions& options;
  std::vector<TVariantRun> variants;
  TCarryPlan readPlan;  // what reading needs for all variants together
  std::function<TIESize(int32_t w, int32_t h)> readTarget;
  TOutputNamer& namer;
  const TIEGlobalSettings& library;  // as the run found them; every thread of the run sees this copy

  size_t Count() const { return variants.size(); }
  const TPlannedOutput* Planned(size_t row, size_t v) const {
    return options.Outputs ? &(*options.Outputs)[row * Count() + v] : nullptr;
  }
};

// One output of a row: whether the run makes it (the plan may leave it out) and what became of it.
struct TOutputResult {
  bool Ran = false;
  bool Settled = false;
  TRowReport Report;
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
// finished cleanly; a failure leaves nothing behind. With a size target the image is encoded to
// memory until the quality is found, and the chosen bytes go to the temporary. The file date is set
// before the file takes its name. Raised errors pass on after the log line.
struct TWriteJob {
  const std::string& outputPath;
  const std::string& outputExt;
  const TAppSettings& settings;
  const std::string& sourcePath;
  const TIOParamsVals& sourceParams;
  bool sizeTarget = false;
};

struct TWriteResult {
  std::string tempPath, error, dateError;
  TSizeTargetResult sized;
};

bool WriteOutput(TImageVect& dest, const TWriteJob& job, TNameTicket& ticket, TStatusSink& sink,
                 const std::atomic<bool>* cancel, TWriteResult& result) {
  TImageIO& io = dest.IO();
  std::unique_ptr<TOutputFile> file;
  auto fail = [&](std::string error) {
    file->Discard();
    result.error = std::move(error);
    return false;
  };
  try {
    file = std::make_unique<TOutputFile>(job.outputPath);
    result.tempPath = file->TempPath();
    if (job.sizeTarget) {
      result.sized = EncodeUnderSize(io, job.outputExt, job.settings.OutputOptions.MaxSize, cancel);
      if (result.sized.Bytes.empty()) return fail(cancel && cancel->load() ? "" : "The encoder could not write this image");
      TIEFileStream out(file->TempPath(), TIEFileMode::Create);
      const int64_t n = int64_t(result.sized.Bytes.size());
      if (out.Write(result.sized.Bytes.data(), n) != n || !out.WriteError().empty())
        return fail(!out.WriteError().empty() ? out.WriteError() : "The file could not be written");
    } else {
      io.SaveFile(file->TempPath(), -1);
    }
    if (io.Aborting || !file->HasContent())
      return fail(io.WriteError.empty() ? std::string("The encoder could not write this image") : io.WriteError);
    result.dateError =
        ApplyFileDate(file->TempPath(), job.settings.OutputOptions.FileDate, job.sourcePath, job.sourceParams);
    ticket.WaitForEarlierHolders();
    if (cancel && cancel->load()) {  // the last moment a stop can still leave nothing behind
      file->Discard();
      return false;
    }
    std::string why;
    if (file->Commit(job.settings.OverwriteFile, &why)) return true;
    result.error = "Cannot move the finished file into place: " + why;
    return false;
  } catch (...) {
    if (file) file->Discard();
    sink.AddLine("Error writing file ...");
    sink.Refresh();
    throw;
  }
}

// Shrink on load: tells the reader how much of the file the effect stages need, from its header.
void AskForReadTarget(const TRunContext& ctx, TImageView& source, const std::string& path) {
  TIOParamsVals& p = source.IO().Params;
  p.ShrinkToWidth = p.ShrinkToHeight = 0;
  if (!ctx.readTarget) return;
  TImageIO header;
  header.ReadFileParams(path);
  const TIOParamsVals& h = header.Params;
  if (h.FileType == 0 || h.Width <= 0 || h.Height <= 0) return;
  const bool turned = p.AdjustOrientation && h.Orientation >= 5 && h.Orientation <= 8;
  const TIESize t = turned ? ctx.readTarget(h.Height, h.Width) : ctx.readTarget(h.Width, h.Height);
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
  TIEFileInfo info;
  return IEGetFileInfo(path, info) && info.IsFile ? info.Size : -1;
}

// The part of a row that makes one output from the image read: the copy into the destination,
// the effect and format stages, the metadata, the write and its report.
TRowOutcome WriteVariant(const TRunContext& ctx, int i, size_t v, TImageView& source, TImageVect& dest,
                         TStatusSink& sink, TNameTicket& ticket, const TReadPixels& readPixels, bool last,
                         TRowReport& report) {
  const TVariantRun& run = ctx.variants[v];
  const TAppSettings& settings = run.variant.Settings;
  const TConversionStages& stages = run.variant.Stages;
  const TFileRow& row = ctx.rows[size_t(i)];
  const std::string& sourcePath = report.SourcePath;
  auto outcome = [&](TRowOutcome o, std::string error) {
    report.Error = std::move(error);
    return o;
  };
  auto cancelled = [&] { return outcome(TRowOutcome::Cancelled, "stopped before the file was written"); };
  const std::string copyError = "Error reading " + row.FileName + ": not enough memory for the image";
  if (ctx.Count() > 1) {
    sink.AddLine("Variant: " + run.variant.Name + " ...");
    if (v > 0) {
      if (ctx.options.HandOverImage) dest.IEBitmap()->FreeImage();
      dest.Clear();
    }
  }
  TIELayer& original = source.LayerAt(0);
  try {
    // The last variant may take the image; the others copy it, so that it stays for the next.
    if (ctx.options.HandOverImage && last) {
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
  if (ctx.options.FreshParamsPerRow || ctx.options.Jobs > 1 || v > 0) {
    dest.IO().Params.ResetParams();
    dest.IO().ViewChanged();  // the copied resolution
  }
  const TCarryPlan& carry = run.carry;
  TIEICC profile;
  if (carry.Active()) profile = SettleColors(source.IO().Params, *dest.IEBitmap(), carry);

  const std::string outputPath =
      ticket.Reserve(row, row.ListIndex >= 0 ? row.ListIndex : i, run.naming, settings.OverwriteFile);
  report.OutputPath = outputPath;
  if (stages.Effects) stages.Effects(source, dest);
  if (StopRequested(ctx)) return cancelled();
  if (stages.Format) stages.Format(dest, run.outputExt, settings, sink);
  if (StopRequested(ctx)) return cancelled();
  TIOParamsVals& destParams = dest.IO().Params;
  if (carry.Active())
    CarryMetadata(source.IO().Params, destParams, dest.IEBitmap()->Width(), dest.IEBitmap()->Height(), profile, carry);
  // Set on every row: a JPEG left from an earlier row or run must never reach another output.
  destParams.JxlJpegSource = run.outputExt == ".jxl" ? JpegToStoreWhole(source.IO().Params, readPixels, *dest.IEBitmap(),
                                                                         sourcePath, settings, carry)
                                                     : nullptr;

  TWriteJob job{outputPath, run.outputExt, settings, sourcePath, source.IO().Params};
  std::string sizeNote;
  if (settings.OutputOptions.MaxSize > 0) {
    job.sizeTarget = SizeTargetApplies(run.outputExt, destParams, &sizeNote);
    // The type and lossless choices were told once when the run started; this is the row's own.
    if (!job.sizeTarget && destParams.JxlJpegSource && !destParams.JxlLossless) sink.AddLine("Size target: not applied, " + sizeNote + " ...");
  }
  sink.AddLine("Writing " + outputPath + " ...");
  if ((settings.KeepFolderTree && !row.Subfolder.empty()) || settings.OutputOptions.RenamesOutputs()) {
    // A folder that cannot be made shows as the temporary file that cannot be created in it.
    std::error_code ec;
    std::filesystem::create_directories(IEPathFromUtf8(ExtractFilePath(outputPath)), ec);
  }
  TWriteResult result;
  const bool written = WriteOutput(dest, job, ticket, sink, ctx.options.Cancel, result);
  destParams.JxlJpegSource.reset();
  if (!written && StopRequested(ctx)) return cancelled();
  sink.AddLine(written ? "File written sucessfully ..." : "Error writing file ...");
  if (!written && !result.error.empty()) sink.AddLine(result.error + " ...");
  if (written && !result.dateError.empty()) sink.AddLine("The file date could not be set: " + result.dateError + " ...");
  TIOParamsVals& params = dest.IO().Params;
  if (written) {
    dest.IO().ReadFileParams(outputPath);
    report.OutputBytes = FileSize(outputPath);
  } else {
    // Report what reading back a missing file leaves, whatever an older file of that name holds.
    dest.IO().ReadFileParams(result.tempPath);
    params.FileName = outputPath;
  }
  AddReport(sink, params);
  if (written) AddFormatReport(sink, params, outputPath);
  if (written && job.sizeTarget) sink.AddLine(SizeTargetLine(result.sized, settings.OutputOptions.MaxSize));
  ticket.Finish();
  AddBlockEnd(sink);
  return written ? TRowOutcome::Written : outcome(TRowOutcome::WriteFailed, "Error writing file: " + result.error);
}

// Runs fn and turns an error it raises into the Raised outcome with its text in the log, when the
// run goes on after errors; otherwise the error passes on.
template <typename F>
TRowOutcome Guarded(const TRunContext& ctx, TStatusSink& sink, std::string& error, F&& fn) {
  if (!ctx.options.ContinueAfterErrors && ctx.options.Jobs <= 1) return fn();
  std::string what;
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    what = "Out of memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "Unknown error";
  }
  sink.AddLine(what + " ...");
  AddBlockEnd(sink);
  error = what;
  return TRowOutcome::Raised;
}

// Reads a row's file once and makes every output of it. Every output that runs gets its outcome.
void ConvertRow(const TRunContext& ctx, int i, TImageView& source, TImageVect& dest, TStatusSink& sink,
                std::vector<TOutputResult>& results) {
  const size_t count = ctx.Count();
  std::vector<std::unique_ptr<TNameTicket>> tickets;
  for (size_t v = 0; v < count; ++v)
    tickets.push_back(std::make_unique<TNameTicket>(ctx.namer, int(size_t(i) * count + v)));
  auto start = std::chrono::steady_clock::now();
  auto settle = [&](TOutputResult& r, TRowOutcome o) {
    const auto now = std::chrono::steady_clock::now();
    r.Report.Outcome = o;
    r.Report.Milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    r.Settled = true;
    start = now;
  };
  // Every output of the row not settled yet ends with the same outcome.
  auto all = [&](TRowOutcome o, const std::string& error) {
    for (TOutputResult& r : results)
      if (r.Ran && !r.Settled) {
        r.Report.Error = error;
        settle(r, o);
      }
  };
  results.assign(count, {});
  for (size_t v = 0; v < count; ++v) {
    const TPlannedOutput* planned = ctx.Planned(size_t(i), v);
    results[v].Ran = !(planned && planned->Skip);
    results[v].Report.Row = i;
    if (count > 1) results[v].Report.Variant = ctx.variants[v].variant.Name;
  }
  std::string error;
  const TRowOutcome readOutcome = Guarded(ctx, sink, error, [&]() -> TRowOutcome {
    if (StopRequested(ctx)) {
      all(TRowOutcome::Cancelled, "stopped before the file was written");
      return TRowOutcome::Cancelled;
    }
    const TFileRow& row = ctx.rows[size_t(i)];
    const std::string sourcePath = AddTrailingBackslash(row.Path) + row.FileName;
    for (TOutputResult& r : results) r.Report.SourcePath = sourcePath;
    if (!RegularFileExists(sourcePath)) {
      if (ctx.options.ReportMissingFiles) {
        sink.AddLine("Error reading " + row.FileName + " ...");
        sink.AddLine("File not found ...");
        AddBlockEnd(sink);
      }
      all(TRowOutcome::Missing, "File not found");
      return TRowOutcome::Missing;
    }
    const int64_t sourceBytes = FileSize(sourcePath);
    for (TOutputResult& r : results) r.Report.SourceBytes = sourceBytes;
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
      all(TRowOutcome::Unsupported, unsupported);
      return TRowOutcome::Unsupported;
    }
    const std::string readError = "Error reading " + row.FileName +
                                  ": the file is damaged, cut short or not an image of a type the library reads";
    // Photos come out upright: the stored orientation is applied to the pixels, none is written.
    source.IO().Params.AdjustOrientation = true;
    AskForReadTarget(ctx, source, sourcePath);
    // A failed read leaves a partial or stale image behind; writing it would pass off another
    // picture (or half of one) as this file's conversion.
    const bool read = ctx.readPlan.Active() ? LoadSourceForPlan(source.IO(), sourcePath, ctx.readPlan)
                                            : source.IO().LoadFile(sourcePath, -1);
    TIOParamsVals& readParams = source.IO().Params;
    readParams.ShrinkToWidth = readParams.ShrinkToHeight = 0;
    // A shrunk image is drawn at the size it has in its file; 0 x 0: the bitmap's own size.
    TIELayer& original = source.LayerAt(0);
    original.LayerWidth = readParams.ShrunkFromWidth;
    original.LayerHeight = readParams.ShrunkFromHeight;
    if (StopRequested(ctx)) {
      all(TRowOutcome::Cancelled, "stopped before the file was written");
      return TRowOutcome::Cancelled;
    }
    if (!read) {
      AddReadError(sink, row);
      all(TRowOutcome::ReadFailed, readError);
      return TRowOutcome::ReadFailed;
    }
    // Taken before any variant hands the image over to the destination.
    std::vector<TReadPixels> readPixels;
    size_t lastRun = 0;
    for (size_t v = 0; v < count; ++v) {
      readPixels.push_back(
          ReadPixelsForJxl(readParams, *source.IEBitmap(), ctx.variants[v].outputExt, ctx.variants[v].variant.Settings));
      if (results[v].Ran) lastRun = v;
    }
    for (size_t v = 0; v < count; ++v) {
      TOutputResult& r = results[v];
      if (!r.Ran) continue;
      if (StopRequested(ctx)) break;
      const TRowOutcome o = Guarded(ctx, sink, r.Report.Error, [&] {
        return WriteVariant(ctx, i, v, source, dest, sink, *tickets[v], readPixels[v], v == lastRun, r.Report);
      });
      settle(r, o);
      tickets[v].reset();  // its name is final: later holders of the name may go on
    }
    all(TRowOutcome::Cancelled, "stopped before the file was written");
    return TRowOutcome::Written;
  });
  all(readOutcome == TRowOutcome::Raised ? TRowOutcome::Raised : TRowOutcome::Cancelled, error);
}

// The row's outcome among its outputs: the first that was not written, else written.
TRowOutcome RowOutcome(const std::vector<TOutputResult>& results) {
  TRowOutcome o = TRowOutcome::Written;
  bool any = false;
  for (const TOutputResult& r : results) {
    if (!r.Ran) continue;
    if (!any || (o == TRowOutcome::Written && r.Report.Outcome != TRowOutcome::Written)) o = r.Report.Outcome;
    any = true;
  }
  return o;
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
    ops_.push_back({Op::Finished, {}, int(reports_.size())});
    reports_.push_back(report);
  }

  void ReplayTo(TStatusSink& sink) const {
    for (const Entry& e : ops_) {
      switch (e.op) {
        case Op::Line: sink.AddLine(e.text); break;
        case Op::Refresh: sink.Refresh(); break;
        case Op::Reading: break;  // told live, when the worker started the row
        case Op::Finished: sink.RowFinished(reports_[size_t(e.value)]); break;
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
  std::vector<TRowReport> reports_;
};

// Tells the sink of every output the row made and records the outcomes.
void FinishRow(const std::vector<TOutputResult>& results, TStatusSink& sink) {
  for (const TOutputResult& r : results)
    if (r.Ran) sink.RowFinished(r.Report);
}

void Tally(const std::vector<TOutputResult>& results, int i, TRunSummary& summary) {
  summary.Rows[size_t(i)] = RowOutcome(results);
  for (const TOutputResult& r : results)
    if (r.Ran) summary.Outputs.push_back(r.Report.Outcome);
}

// Rows on several workers, each with its own pair of images. Only the calling thread talks to the
// sink: it replays each row's log in list order as soon as all rows before it are done, and moves
// the progress bar whenever any row ends.
void RunRowsInParallel(const TRunContext& ctx, TImageView& source, TImageVect& dest, TStatusSink& sink,
                       TRunSummary& summary) {
  const int n = int(ctx.rows.size());
  const int jobs = std::min(ctx.options.Jobs, n);
  struct Slot {
    TRecordingSink log;
    std::vector<TOutputResult> results;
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
      std::vector<TOutputResult> results;
      ConvertRow(ctx, i, src, dst, log, results);
      FinishRow(results, log);
      const bool counts = RowOutcome(results) != TRowOutcome::Cancelled;
      {
        std::lock_guard<std::mutex> g(lock);
        slots[size_t(i)].log = std::move(static_cast<TRecordingSink&>(log));
        slots[size_t(i)].results = std::move(results);
        slots[size_t(i)].done = true;
        if (counts) ++finished;  // the bar shows what was done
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
        Tally(slots[size_t(i)].results, i, summary);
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

// Reading for every variant at once: the metadata and colour any of them needs.
TCarryPlan ReadPlanOf(const std::vector<TVariantRun>& variants) {
  TCarryPlan plan = variants.front().carry;
  for (const TVariantRun& v : variants) {
    plan.Keep = plan.Keep || v.carry.Keep;
    plan.ToSRGB = plan.ToSRGB || v.carry.ToSRGB;
  }
  return plan;
}

// The size target cannot act on some outputs at all; the log says so once, before the first file.
void TellSizeTargetsLeftOut(const std::vector<TVariantRun>& variants, TStatusSink& sink) {
  for (const TVariantRun& v : variants) {
    const TAppSettings& s = v.variant.Settings;
    if (s.OutputOptions.MaxSize <= 0) continue;
    TIOParamsVals p;
    p.WebPLossless = s.WebPLossless;
    p.JxlLossless = s.JXLLossless;
    p.AvifLossless = s.AVIFLossless;
    std::string why;
    if (SizeTargetApplies(v.outputExt, p, &why)) continue;
    const std::string who = variants.size() > 1 ? " (" + v.variant.Name + ")" : "";
    sink.AddLine("Size target" + who + ": " + ByteSizeText(s.OutputOptions.MaxSize) + " not applied, " + why + " ...");
  }
}

}  // namespace

std::function<TIESize(int32_t, int32_t)> CombinedReadTarget(const std::vector<TOutputVariant>& variants) {
  for (const TOutputVariant& v : variants)
    if (!v.Stages.ReadTarget) return {};
  if (variants.size() == 1) return variants.front().Stages.ReadTarget;
  return [&variants](int32_t w, int32_t h) {
    TIESize most;
    for (const TOutputVariant& v : variants) {
      const TIESize t = v.Stages.ReadTarget(w, h);
      if (t.Width <= 0 || t.Height <= 0) return TIESize{};
      most.Width = std::max(most.Width, t.Width);
      most.Height = std::max(most.Height, t.Height);
    }
    return most;
  };
}

int TRunSummary::Count(TRowOutcome outcome) const { return int(std::count(Rows.begin(), Rows.end(), outcome)); }

int TRunSummary::CountOutputs(TRowOutcome outcome) const {
  return int(std::count(Outputs.begin(), Outputs.end(), outcome));
}

int TRunSummary::NotWritten() const { return int(Rows.size()) - Count(TRowOutcome::Written); }

int TRunSummary::Failed() const {
  return Count(TRowOutcome::ReadFailed) + Count(TRowOutcome::WriteFailed) + Count(TRowOutcome::Unsupported) +
         Count(TRowOutcome::Raised);
}

int TRunSummary::FailedOutputs() const {
  return CountOutputs(TRowOutcome::ReadFailed) + CountOutputs(TRowOutcome::WriteFailed) +
         CountOutputs(TRowOutcome::Unsupported) + CountOutputs(TRowOutcome::Raised);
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
  return RunConversion(rows, {TOutputVariant{"", settings, stages}}, source, dest, sink, options);
}

TRunSummary RunConversion(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants,
                          TImageView& source, TImageVect& dest, TStatusSink& sink, const TRunOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  if (variants.empty()) throw std::invalid_argument("RunConversion: no output variant");
  const int n = int(rows.size());
  const size_t count = variants.size();
  if (options.Outputs && options.Outputs->size() != rows.size() * count)
    throw std::invalid_argument("RunConversion: the plan names " + std::to_string(options.Outputs->size()) +
                                " outputs for " + std::to_string(n) + " rows of " + std::to_string(count) +
                                (count == 1 ? " output" : " outputs"));
  TRunSummary summary;
  summary.Rows.assign(size_t(n), TRowOutcome::Missing);
  // Codecs are registered before any worker starts; from then on the registry only reads.
  IEInitialize();
  const TIEGlobalSettings library = IEGlobalSettings();
  TIEGlobalSettingsScope frozen(library);

  // Names made during the run (no plan) take their {today} from its start.
  const std::time_t today = std::time(nullptr);
  std::vector<TVariantRun> runs;
  for (const TOutputVariant& v : variants) {
    const std::string ext = OutputExtensionOf(v.Settings.OutputFormat);
    runs.push_back({v, ext, MakeCarryPlan(v.Settings, ext), NamingOf(v, today)});
  }

  sink.SetProgressPosition(0);
  sink.Clear();
  sink.SetProgressMax(n);
  sink.Show();
  sink.Refresh();
  TellSizeTargetsLeftOut(runs, sink);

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

  TOutputNamer namer(n * int(count), options.Outputs, int(count));
  const TCarryPlan readPlan = ReadPlanOf(runs);
  const TRunContext ctx{rows, options, std::move(runs), readPlan, CombinedReadTarget(variants), namer, library};
  if (options.Jobs > 1 && n > 1) {
    RunRowsInParallel(ctx, source, dest, sink, summary);
  } else {
    for (int i = 0; i < n; ++i) {
      std::vector<TOutputResult> results;
      ConvertRow(ctx, i, source, dest, sink, results);
      Tally(results, i, summary);
      FinishRow(results, sink);
      if (summary.Rows[size_t(i)] != TRowOutcome::Cancelled) sink.SetProgressPosition(i + 1);
    }
  }

  summary.Cancelled = summary.CountOutputs(TRowOutcome::Cancelled) > 0;
  if (summary.Cancelled) sink.AddLine(CancelledLine(summary.CountOutputs(TRowOutcome::Written)));
  // A missing file that was not reported was skipped, as the run skips it.
  if (!options.ReportMissingFiles) summary.Skipped += summary.CountOutputs(TRowOutcome::Missing);
  summary.Skipped += options.SkippedBefore;
  summary.Milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const int failed = summary.FailedOutputs() +
                     (options.ReportMissingFiles ? summary.CountOutputs(TRowOutcome::Missing) : 0) + options.FailedBefore;
  sink.AddLine(SummaryLine(summary.CountOutputs(TRowOutcome::Written), failed, summary.Skipped, summary.Milliseconds));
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
    std::filesystem::create_directories(IEPathFromUtf8(settings.OutputFolder));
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
