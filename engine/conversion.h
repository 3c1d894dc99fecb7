// The conversion run and the Convert command: plain logic over two image holders, the settings,
// a status sink and callbacks for the desktop services.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "engine/settings.h"
#include "engine/status.h"

class TImageView;
class TImageVect;

// One row of the file list: the name cell and the containing-folder cell.
struct TFileRow {
  std::string FileName;
  std::string Path;
  // Where the file lies below the folder it was found in ("2019/summer/"); "" for a file named on
  // its own. With KeepFolderTree its output goes to that sub-folder of the output folder.
  std::string Subfolder = "";
  // The row's place in the whole list, which the name pattern's counter counts; -1: its place in
  // the run (a run of some rows of a list passes their places in it).
  int64_t ListIndex = -1;
};

// The two per-file stage slots; an empty slot does nothing.
struct TConversionStages {
  std::function<void(TImageView& source, TImageVect& dest)> Effects;
  std::function<void(TImageVect& dest, const std::string& outputExt, const TAppSettings& settings, TStatusSink& sink)>
      Format;
  // Shrink on load (empty: every file is read whole): the smallest size the effect stage needs of
  // an image of w x h pixels, 0 x 0 for all of it (ShrinkOnLoadTarget). Readers that can reduce
  // cheaply while decoding then deliver no more than that; the source's background layer stays
  // drawn at the size the image has in its file.
  std::function<TIESize(int32_t w, int32_t h)> ReadTarget;
  // The size the effect stage gives an upright image of w x h pixels (EffectOutputSize), for the
  // name pattern's {w} and {h}; empty: the size as read.
  std::function<TIESize(int32_t w, int32_t h)> OutputSize;
};

// One output of every source. A run with several (presets run together, imgconv's --preset given
// more than once or a variants file) reads each source once and writes every variant from it, in
// their order, each through its own effects, format stage, settings and names.
struct TOutputVariant {
  std::string Name;         // told in the log when there are several
  TAppSettings Settings;    // output type, encoder settings, names, dates, size target, metadata
  TConversionStages Stages;
};

struct TPlannedOutput;

struct TRunOptions {
  // The desktop ends the run at the first raised error; the command line logs it and goes on.
  bool ContinueAfterErrors = false;
  // Log a row whose file is missing instead of skipping it silently.
  bool ReportMissingFiles = false;
  // Start every row's write from a fresh destination parameter set instead of the one read back
  // from the file written before, so that each output depends on its own source alone, whatever
  // the order and the number of workers.
  bool FreshParamsPerRow = false;
  // Rows converted at once, each worker with its own pair of images. More than one implies
  // ContinueAfterErrors and FreshParamsPerRow; the log still comes out row by row in list order.
  int Jobs = 1;
  // A stop request (null: none), checked between rows and inside long reads, resamples and writes.
  // A row it stops leaves no output and no temporary; the log then ends with one line that says how
  // many files were converted before the stop.
  const std::atomic<bool>* Cancel = nullptr;
  // Move each image read into the destination instead of copying it, and free the destination's
  // previous image before reading: a large photo is held once, not twice. The source keeps no
  // pixels; its background layer stays drawn at the image's size, which the effect stage reads.
  bool HandOverImage = false;
  // The output of each row, planned before the run (PlanOutputNames); null: each row is named when
  // it comes to writing, around the files there by then. A planned name is used as it is: without
  // OverwriteFile a file that holds it is not replaced and the row fails. With several variants
  // one entry per row and variant, row after row.
  const std::vector<TPlannedOutput>* Outputs = nullptr;
  // Files the caller settled before the run, for the summary line that ends the log: left out
  // (their outputs are there already) and failed (no name, or a name that could not be used).
  int SkippedBefore = 0;
  int FailedBefore = 0;
};

struct TRunSummary {
  // Each row's outcome; with several variants the first of its outputs that was not written.
  std::vector<TRowOutcome> Rows;
  // Each output made, row after row (the ones a plan left out are not there); with one variant
  // the same as Rows.
  std::vector<TRowOutcome> Outputs;
  bool Cancelled = false;
  int Skipped = 0;  // left out before the run, or missing rows that were not reported
  int64_t Milliseconds = 0;
  int Count(TRowOutcome outcome) const;
  int CountOutputs(TRowOutcome outcome) const;
  // Rows that did not end in a written file.
  int NotWritten() const;
  // Rows that ended in an error: not read, not written, not a readable type (missing ones aside).
  int Failed() const;
  // The same counted over the outputs.
  int FailedOutputs() const;
};

// Reads, transforms and writes every row, logging each step to the sink. Every sink event comes from
// the calling thread, in order. The progress maximum is the number of rows and the position the
// number of rows finished, whatever became of them.
TRunSummary RunConversion(const std::vector<TFileRow>& rows, const TAppSettings& settings, TImageView& source,
                          TImageVect& dest, const TConversionStages& stages, TStatusSink& sink,
                          const TRunOptions& options = {});
// The same with several outputs of each source (at least one variant). Each row is read once; the
// sink hears of every output (RowFinished once per variant, the variant's name in the report),
// Rows of the summary tell each row's worst outcome and the summary line counts outputs.
TRunSummary RunConversion(const std::vector<TFileRow>& rows, const std::vector<TOutputVariant>& variants,
                          TImageView& source, TImageVect& dest, TStatusSink& sink, const TRunOptions& options = {});

// Shrink on load for a run of these variants: the least size that covers the resize of every one,
// all of the file (0 x 0) when any of them needs it; empty when a variant reads every file whole.
std::function<TIESize(int32_t w, int32_t h)> CombinedReadTarget(const std::vector<TOutputVariant>& variants);

// "Uncompressed TIFF", "LZW compression", ... ("" for codes without a description).
std::string TiffCompressionText(int code);

// What the Convert command needs from the desktop.
struct TConvertCallbacks {
  std::function<void(const std::string& text)> ShowMessage;
  // The "open output folder" question; true when the user chose to open it. The box's
  // "don't ask me again" state comes in and goes out through dontAskAgain.
  std::function<bool(bool& dontAskAgain)> ConfirmOpenOutput;
  std::function<void(const std::string& soundFile)> PlaySound;  // asynchronous
  // Opens a folder in the file manager; empty: OpenDocument.
  std::function<void(const std::string& folder)> OpenFolder;
};

inline constexpr const char* kFailCreateFolderMessage =
    "Fail to create directory! Please check if output folder have the right format.";
inline constexpr const char* kConversionCompleteMessage = "Conversion is complete.";

// "Conversion cancelled: 3 files were converted before the stop ...".
std::string CancelledLine(int converted);
// The line that ends every run's log: "Summary: 8 files written, 1 failed, 2 skipped in 3.4 s ...".
std::string SummaryLine(int written, int failed, int skipped, int64_t milliseconds);

// The Convert command in its three steps, so that a window can run the middle one on a worker:
// the output folder is made when needed (false, after the message, when it cannot be made) ...
bool PrepareOutputFolder(const TAppSettings& settings, const TConvertCallbacks& callbacks);
// ... the run, then the completion: sound, the offer to open the output folder or the completion
// message. May change settings.PromptOpenOuput.
void CompleteConversion(const std::vector<TFileRow>& rows, TAppSettings& settings, const TConvertCallbacks& callbacks,
                        const std::string& programFolder);

// All three steps on the calling thread. Returns false when the output folder could not be made and
// nothing was converted. Errors raised by the run pass on.
bool ConvertCommand(const std::vector<TFileRow>& rows, TAppSettings& settings, TImageView& source, TImageVect& dest,
                    const TConversionStages& stages, TStatusSink& sink, const TConvertCallbacks& callbacks,
                    const std::string& programFolder, const TRunOptions& options = {});
