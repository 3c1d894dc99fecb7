// The conversion run and the Convert command: plain logic over two image holders, the settings,
// a status sink and callbacks for the desktop services.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "engine/status.h"

class TImageView;
class TImageVect;

// One row of the file list: the name cell and the containing-folder cell.
struct TFileRow {
  std::string FileName;
  std::string Path;
};

// The two per-file stage slots; an empty slot does nothing.
struct TConversionStages {
  std::function<void(TImageView& source, TImageVect& dest)> Effects;
  std::function<void(TImageVect& dest, const std::string& outputExt, const TAppSettings& settings, TStatusSink& sink)>
      Format;
};

enum class TRowOutcome : uint8_t {
  Missing,      // no file at the source path
  Unsupported,  // extension of no readable format
  ReadFailed,   // the reader gave up (damaged or mislabelled file) or the copy failed
  WriteFailed,  // nothing complete was written
  Written,
  Raised,  // an error was raised (only seen with ContinueAfterErrors)
};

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
  // Called after each row, from the thread that finished it (at most one call at a time).
  std::function<void(int finished, int total)> OnRowFinished;
  // Lets pending window events run once at the end.
  std::function<void()> ProcessEvents;
};

struct TRunSummary {
  std::vector<TRowOutcome> Rows;
  int Count(TRowOutcome outcome) const;
  // Rows that did not end in a written file.
  int NotWritten() const;
};

// Reads, transforms and writes every row, logging each step to the sink.
TRunSummary RunConversion(const std::vector<TFileRow>& rows, const TAppSettings& settings, TImageView& source,
                          TImageVect& dest, const TConversionStages& stages, TStatusSink& sink,
                          const TRunOptions& options = {});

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

// Makes the output folder, runs the conversion, then the completion step (sound, offer to open the
// output folder or the completion message). May change settings.PromptOpenOuput. Returns false when
// the output folder could not be made and nothing was converted. Errors raised by the run pass on.
bool ConvertCommand(const std::vector<TFileRow>& rows, TAppSettings& settings, TImageView& source, TImageVect& dest,
                    const TConversionStages& stages, TStatusSink& sink, const TConvertCallbacks& callbacks,
                    const std::string& programFolder, const TRunOptions& options = {});
