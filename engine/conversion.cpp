#include "engine/conversion.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "engine/outputfile.h"
#include "engine/outputnamer.h"
#include "engine/paths.h"
#include "engine/shell.h"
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
    default: break;
  }
}

// Writes the destination under a temporary name and moves it into place only when the writer
// finished cleanly; a failure leaves nothing behind. Raised errors pass on after the log line.
bool WriteOutput(TImageVect& dest, const std::string& outputPath, bool overwrite, TNameTicket& ticket,
                 TStatusSink& sink, std::string& tempPath) {
  TImageIO& io = dest.IO();
  std::unique_ptr<TOutputFile> file;
  try {
    file = std::make_unique<TOutputFile>(outputPath);
    tempPath = file->TempPath();
    io.SaveFile(file->TempPath(), -1);
    if (io.Aborting || !file->HasContent()) {
      file->Discard();
      return false;
    }
    ticket.WaitForEarlierHolders();
    return file->Commit(overwrite);
  } catch (...) {
    if (file) file->Discard();
    sink.AddLine("Error writing file ...");
    sink.Refresh();
    throw;
  }
}

TRowOutcome ConvertRow(const TRunContext& ctx, int i, TImageView& source, TImageVect& dest, TStatusSink& sink) {
  TNameTicket ticket(ctx.namer, i);
  const TFileRow& row = ctx.rows[size_t(i)];
  const std::string sourcePath = AddTrailingBackslash(row.Path) + row.FileName;
  if (!RegularFileExists(sourcePath)) {
    if (ctx.options.ReportMissingFiles) {
      sink.AddLine("Error reading " + row.FileName + " ...");
      sink.AddLine("File not found ...");
      AddBlockEnd(sink);
    }
    return TRowOutcome::Missing;
  }
  sink.AddLine("Reading " + sourcePath + " ...");
  sink.Refresh();
  dest.Clear();
  if (!RegularFileExists(sourcePath) || !IsKnownFileType(sourcePath, false)) {
    sink.AddLine("Error reading " + row.FileName + " ...");
    sink.AddLine(IEUpperCase(ExtractFileExt(row.FileName)) + " files are not supported ...");
    AddBlockEnd(sink);
    return TRowOutcome::Unsupported;
  }
  // A failed read leaves a partial or stale image behind; writing it would pass off another
  // picture (or half of one) as this file's conversion.
  if (!source.IO().LoadFile(sourcePath, -1)) {
    AddReadError(sink, row);
    return TRowOutcome::ReadFailed;
  }
  try {
    dest.AssignImage(source);
  } catch (const std::exception&) {
    AddReadError(sink, row);
    return TRowOutcome::ReadFailed;
  }
  if (dest.IEBitmap()->IsEmpty() && !source.IEBitmap()->IsEmpty()) {  // the copy could not allocate
    AddReadError(sink, row);
    return TRowOutcome::ReadFailed;
  }
  if (ctx.options.FreshParamsPerRow || ctx.options.Jobs > 1) {
    dest.IO().Params.ResetParams();
    dest.IO().ViewChanged();  // the copied resolution
  }

  const std::string outputPath = ticket.Reserve(sourcePath, ctx.outputExt, ctx.settings);
  if (ctx.stages.Effects) ctx.stages.Effects(source, dest);
  if (ctx.stages.Format) ctx.stages.Format(dest, ctx.outputExt, ctx.settings, sink);

  sink.AddLine("Writing " + outputPath + " ...");
  std::string tempPath;
  const bool written = WriteOutput(dest, outputPath, ctx.settings.OverwriteFile, ticket, sink, tempPath);
  sink.AddLine(written ? "File written sucessfully ..." : "Error writing file ...");
  TIOParamsVals& params = dest.IO().Params;
  if (written) {
    dest.IO().ReadFileParams(outputPath);
  } else {
    // Report what reading back a missing file leaves, whatever an older file of that name holds.
    dest.IO().ReadFileParams(tempPath);
    params.FileName = outputPath;
  }
  AddReport(sink, params);
  if (written) AddFormatReport(sink, params, outputPath);
  ticket.Finish();
  AddBlockEnd(sink);
  sink.SetProgressPosition(i);
  return written ? TRowOutcome::Written : TRowOutcome::WriteFailed;
}

TRowOutcome ConvertRowGuarded(const TRunContext& ctx, int i, TImageView& source, TImageVect& dest,
                              TStatusSink& sink) {
  if (!ctx.options.ContinueAfterErrors && ctx.options.Jobs <= 1) return ConvertRow(ctx, i, source, dest, sink);
  std::string what;
  try {
    return ConvertRow(ctx, i, source, dest, sink);
  } catch (const std::bad_alloc&) {
    what = "Out of memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "Unknown error";
  }
  sink.AddLine(what + " ...");
  AddBlockEnd(sink);
  return TRowOutcome::Raised;
}

// Records what a row says so that rows converted at the same time can be logged in list order.
class TRecordingSink : public TStatusSink {
 public:
  void Clear() override {}
  void AddLine(const std::string& line) override { ops_.push_back({Op::Line, line, 0}); }
  void Refresh() override { ops_.push_back({Op::Refresh, {}, 0}); }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int position) override { ops_.push_back({Op::Position, {}, position}); }
  void Show() override {}
  void Hide() override {}
  bool Visible() const override { return true; }

  void ReplayTo(TStatusSink& sink) const {
    for (const Entry& e : ops_) {
      switch (e.op) {
        case Op::Line: sink.AddLine(e.text); break;
        case Op::Refresh: sink.Refresh(); break;
        case Op::Position: sink.SetProgressPosition(e.value); break;
      }
    }
  }

 private:
  enum class Op : uint8_t { Line, Refresh, Position };
  struct Entry {
    Op op;
    std::string text;
    int value;
  };
  std::vector<Entry> ops_;
};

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
  std::condition_variable doneChanged;
  std::atomic<int> next{0};
  int finished = 0;
  std::mutex reportLock;

  auto work = [&](TImageView& src, TImageVect& dst) {
    for (int i = next++; i < n; i = next++) {
      TRecordingSink log;
      TRowOutcome outcome = ConvertRowGuarded(ctx, i, src, dst, log);
      {
        std::lock_guard<std::mutex> g(lock);
        slots[size_t(i)].log = std::move(log);
        slots[size_t(i)].outcome = outcome;
        slots[size_t(i)].done = true;
      }
      doneChanged.notify_all();
      if (ctx.options.OnRowFinished) {
        std::lock_guard<std::mutex> g(reportLock);  // counted and reported together: the count only grows
        ctx.options.OnRowFinished(++finished, n);
      }
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(size_t(jobs));
  for (int w = 1; w < jobs; ++w)
    workers.emplace_back([&] {
      TImageView src;
      TImageVect dst;
      dst.Proc().AutoUndo = false;
      work(src, dst);
    });
  workers.emplace_back([&] { work(source, dest); });

  for (int i = 0; i < n; ++i) {
    TRecordingSink log;
    {
      std::unique_lock<std::mutex> g(lock);
      doneChanged.wait(g, [&] { return slots[size_t(i)].done; });
      log = std::move(slots[size_t(i)].log);
      summary.Rows[size_t(i)] = slots[size_t(i)].outcome;
    }
    log.ReplayTo(sink);
  }
  for (auto& t : workers) t.join();
}

}  // namespace

int TRunSummary::Count(TRowOutcome outcome) const { return int(std::count(Rows.begin(), Rows.end(), outcome)); }

int TRunSummary::NotWritten() const { return int(Rows.size()) - Count(TRowOutcome::Written); }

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
  const int n = int(rows.size());
  TRunSummary summary;
  summary.Rows.assign(size_t(n), TRowOutcome::Missing);

  sink.SetProgressPosition(0);
  sink.Clear();
  sink.SetProgressMax(n - 1);
  sink.Show();
  sink.Refresh();

  // Nobody undoes inside a run; an undo copy per effect would only double the peak memory.
  const bool undo = dest.Proc().AutoUndo;
  dest.Proc().AutoUndo = false;
  struct RestoreUndo {
    TImageVect& d;
    bool v;
    ~RestoreUndo() { d.Proc().AutoUndo = v; }
  } restoreUndo{dest, undo};

  TOutputNamer namer(n);
  const TRunContext ctx{rows, settings, stages, options, OutputExtensionOf(settings.OutputFormat), namer};
  if (options.Jobs > 1 && n > 1) {
    RunRowsInParallel(ctx, source, dest, sink, summary);
  } else {
    for (int i = 0; i < n; ++i) {
      summary.Rows[size_t(i)] = ConvertRowGuarded(ctx, i, source, dest, sink);
      if (options.OnRowFinished) options.OnRowFinished(i + 1, n);
    }
  }

  if (options.ProcessEvents) options.ProcessEvents();
  sink.SetProgressPosition(0);
  if (sink.Visible()) sink.Hide();
  return summary;
}

bool ConvertCommand(const std::vector<TFileRow>& rows, TAppSettings& settings, TImageView& source, TImageVect& dest,
                    const TConversionStages& stages, TStatusSink& sink, const TConvertCallbacks& callbacks,
                    const std::string& programFolder, const TRunOptions& options) {
  if (!settings.OutputSameAsInput && !DirectoryExists(settings.OutputFolder)) {
    bool made = false;
    try {
      std::filesystem::create_directories(settings.OutputFolder);
      made = DirectoryExists(settings.OutputFolder);
    } catch (const std::exception&) {
      made = false;
    }
    if (!made) {
      if (callbacks.ShowMessage) callbacks.ShowMessage(kFailCreateFolderMessage);
      return false;
    }
  }

  RunConversion(rows, settings, source, dest, stages, sink, options);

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
  return true;
}
