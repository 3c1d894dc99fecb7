/*
 * Turns argv into a TCliOptions whose Settings and Effects already hold the defaults. Each
 * argument is an input, the "--" separator, or a flag matched by name, with its value taken after
 * "=" or from the next argument. Flags not known here go to ParseOutputFlag and then to
 * ParseEffectFlag. --quality and --colors are held until the loop ends, because their meaning
 * depends on the output type, which --to may set anywhere on the line; the --skip-existing check
 * against --overwrite also runs last. FindFlagValue lets the caller read --settings or --preset
 * before the parse, and HelpText assembles the usage text with the other flag modules' help.
 */
#include "cli/options.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "cli/effect_flags.h"
#include "cli/output_flags.h"
#include "engine/paths.h"
#include "engine/presets.h"

namespace {

// Maps one spelling a user may type to a settings list index; several spellings may share one
// index, as "jpg" and "jpeg" both give 1.
struct TNamedIndex {
  const char* Name;
  int Index;
};

// --to values; the index is the OutputFormat of the output-type list.
const TNamedIndex kOutputTypes[] = {{"bmp", 0},  {"jpg", 1}, {"jpeg", 1}, {"png", 2},  {"tif", 3},
                                    {"tiff", 3}, {"gif", 4}, {"pcx", 5},  {"tga", 6},  {"webp", 7},
                                    {"jxl", 8},  {"avif", 9}};
// Output-type indexes from kOutputTypes whose quality is a plain 0 to 100 number, not a position
// in kJpegQualities; they must stay equal to the indexes in that table.
constexpr int kWebP = 7, kJxl = 8, kAvif = 9;
// The JPEG qualities in JPGQualityIndex order: a quality's position is its index, so 75 is index
// 19 and 100 is index 24, the top of the range --jpg-quality-index accepts.
const int kJpegQualities[] = {0, 5, 6, 7, 8, 9, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100};
// "none" and "uncompressed" both give 0; the highest index, 6, is the top of the range
// --tiff-compression-index accepts.
const TNamedIndex kTiffKinds[] = {{"none", 0},   {"uncompressed", 0}, {"ccitt1d", 1}, {"g3fax1d", 2},
                                  {"g3fax2d", 3}, {"g4fax", 4},        {"lzw", 5},     {"packbits", 6}};
// "24" and "24bit" both give 0, "2" and "bw" both give 4; 0 to 4 is also the range of
// --bmp-color-index.
const TNamedIndex kBmpColors[] = {{"24", 0}, {"24bit", 0}, {"65536", 1}, {"256", 2}, {"16", 3}, {"2", 4}, {"bw", 4}};
// 256 down to 2 colours give 0 to 7, and "bw" is the same as "2"; 0 to 7 is also the range of
// --gif-color-index.
const TNamedIndex kGifColors[] = {{"256", 0}, {"128", 1}, {"64", 2}, {"32", 3}, {"16", 4},
                                  {"8", 5},   {"4", 6},   {"2", 7},  {"bw", 7}};

// Lowercases byte by byte; the cast to unsigned char keeps bytes above 127 (as in UTF-8 names) out
// of the negative range that std::tolower does not accept.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares the lowercased value with each name in table order and returns the first match's index.
// While scanning it collects every name, so that on a miss the error lists them all, e.g. "--tiff:
// unknown value 'Zip' (one of none, uncompressed, ...)", quoting the user's own spelling.
template <size_t N>
int Lookup(const TNamedIndex (&table)[N], const std::string& value, const std::string& flag) {
  const std::string v = Lower(value);
  std::string allowed;
  for (const TNamedIndex& e : table) {
    if (v == e.Name) return e.Index;
    // A separator goes only before the second and later names.
    allowed += allowed.empty() ? "" : ", ";
    allowed += e.Name;
  }
  throw EUsageError(flag + ": unknown value '" + value + "' (one of " + allowed + ")");
}

// Numbers are read by ParseIntIgnoringCommas; its std::invalid_argument becomes a usage error.
// Both bounds are inclusive: "--jobs 0" fails against 1 to 256, and "--png-level 9" passes.
int ParseInt(const std::string& value, const std::string& flag, int lo, int hi) {
  int v;
  try {
    v = ParseIntIgnoringCommas(value);
  } catch (const std::invalid_argument&) {
    throw EUsageError(flag + ": '" + value + "' is not a number");
  }
  // The message quotes the user's text rather than the parsed number.
  if (v < lo || v > hi)
    throw EUsageError(flag + ": " + value + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
  return v;
}

// Works like Lookup, but over PngFilterNames, where a name's position in that list is the stored
// filter value.
int LookupPngFilter(const std::string& value) {
  const std::string v = Lower(value);
  std::string allowed;
  for (int i = 0; i < int(std::size(PngFilterNames)); ++i) {
    if (v == PngFilterNames[i]) return i;
    allowed += std::string(i ? ", " : "") + PngFilterNames[i];
  }
  throw EUsageError("--png-filter: unknown value '" + value + "' (one of " + allowed + ")");
}

// --quality goes to the quality of the output type: JPEG takes the values of its list, the later
// types any whole number from 0 to 100.
void ApplyQuality(TCliOptions& opts, const std::string& value) {
  // The 0 to 100 range is checked before the output type is looked at, so for JPEG 101 reports
  // "out of range" while 33 reports "not offered".
  const int q = ParseInt(value, "--quality", 0, 100);
  // WebP, JPEG XL and AVIF store the number itself. Every other output type, including ones such
  // as png, falls through to the JPEG list below and sets JPGQualityIndex.
  switch (opts.Settings.OutputFormat) {
    case kWebP: opts.Settings.WebPQuality = q; return;
    case kJxl: opts.Settings.JXLQuality = q; return;
    case kAvif: opts.Settings.AVIFQuality = q; return;
    default: break;
  }
  // Finds q's position in kJpegQualities. The list holds no duplicates, so the last match is the
  // only one. For example, 75 gives 19, and 12 leaves -1.
  int index = -1;
  for (int k = 0; k < int(std::size(kJpegQualities)); ++k)
    if (kJpegQualities[k] == q) index = k;
  if (index < 0) throw EUsageError("--quality: " + std::to_string(q) + " is not offered (0, 5 to 10, then steps of 5 to 100)");
  opts.Settings.JPGQualityIndex = index;
}

// --colors goes to the BMP or GIF setting, whichever the output type uses.
void ApplyColors(TCliOptions& opts, const std::string& value) {
  // Output type 0 is bmp and 4 is gif in kOutputTypes; any other type rejects --colors outright.
  if (opts.Settings.OutputFormat == 0) opts.Settings.BMPColorIndex = Lookup(kBmpColors, value, "--colors");
  else if (opts.Settings.OutputFormat == 4) opts.Settings.GIFColorIndex = Lookup(kGifColors, value, "--colors");
  else throw EUsageError("--colors applies to bmp and gif output only");
}

}  // namespace

// Only arguments before "--" are searched; both "flag value" and "flag=value" are accepted and the
// first occurrence wins. The result is "" when the flag is absent, when it is the last argument
// with no value, or when it is given an empty value, so these cases look alike to the caller.
std::string FindFlagValue(int argc, char** argv, const std::string& flag) {
  const std::string withValue = flag + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (argv[i] == flag && i + 1 < argc) return argv[i + 1];
    // The pointer is advanced past "flag=", so the rest of the argument, which may be empty, is
    // the value.
    if (std::strncmp(argv[i], withValue.c_str(), withValue.size()) == 0) return argv[i] + withValue.size();
  }
  return "";
}

// Later flags override earlier ones because each field is simply assigned: "--to png --to jpg"
// ends with jpg. Any EUsageError leaves opts partly filled.
void ParseCommandLine(int argc, char** argv, TCliOptions& opts) {
  // Stored as text and applied after the loop; an empty string means "not given", which is why an
  // empty value is rejected when it is read.
  std::string colors, quality;  // applied once the output type is known
  // overwriteFlag records an explicit --overwrite, since OverwriteFile may already be true from
  // the settings file; stdinList allows "-" as a list only once.
  bool onlyInputs = false, overwriteFlag = false, stdinList = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // After "--" everything is an input; so are empty arguments, words without a leading '-', and
    // a lone "-", which is taken as a path, not a flag.
    if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
      opts.Inputs.push_back({arg, false});
      continue;
    }
    // The separator itself is not an input.
    if (arg == "--") {
      onlyInputs = true;
      continue;
    }
    std::string name = arg, inlineValue;
    bool hasInline = false;
    // Only long flags are split, at the first '=': "--name=a=b" gives the value "a=b", while
    // "-o=x" stays whole and ends as an unknown option.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
      hasInline = true;
    }
    // The number of arguments this flag consumes: 1 for the flag alone, 2 when value() takes the
    // next argument. The loop skips the extra arguments at its end.
    int used = 1;
    // An inline value wins even when it is empty. Otherwise the next argument is taken as it is,
    // even if it starts with '-', so "--out --flat" sets the folder "--flat".
    auto value = [&]() -> std::string {
      if (hasInline) return inlineValue;
      if (i + 1 >= argc) throw EUsageError(name + " needs a value");
      used = 2;
      return argv[i + 1];
    };

    // Switches take no "=value"; "--quiet=yes" is an error rather than silently true.
    auto flag = [&](bool& field, bool v) {
      if (hasInline) throw EUsageError(name + " takes no value");
      field = v;
    };

    if (name == "--help" || name == "-h") flag(opts.ShowHelp, true);
    else if (name == "--version") flag(opts.ShowVersion, true);
    else if (name == "--list-formats") flag(opts.ListFormats, true);
    else if (name == "--quiet" || name == "-q") flag(opts.Quiet, true);
    else if (name == "--overwrite") {
      // Also recorded in overwriteFlag; only an explicit --overwrite conflicts with
      // --skip-existing.
      flag(opts.Settings.OverwriteFile, true);
      overwriteFlag = true;
    }
    else if (name == "--no-overwrite") flag(opts.Settings.OverwriteFile, false);
    else if (name == "--same-folder") flag(opts.Settings.OutputSameAsInput, true);
    else if (name == "--settings") opts.SettingsFile = value();
    else if (name == "--to") opts.Settings.OutputFormat = Lookup(kOutputTypes, value(), name);
    else if (name == "--out" || name == "-o") {
      // Giving a folder turns off same-folder output; a --same-folder after it turns it back on.
      const std::string dir = value();
      if (dir.empty()) throw EUsageError(name + " needs a folder");
      opts.Settings.OutputSameAsInput = false;
      opts.Settings.OutputFolder = dir;
    } else if (name == "--quality") {
      // "--quality=" must fail here, because an empty string later means the flag was never given.
      quality = value();
      if (quality.empty()) throw EUsageError("--quality needs a value");
    } else if (name == "--webp-lossless") flag(opts.Settings.WebPLossless, true);
    else if (name == "--jxl-lossless") flag(opts.Settings.JXLLossless, true);
    else if (name == "--avif-lossless") flag(opts.Settings.AVIFLossless, true);
    else if (name == "--jxl-from-jpeg") flag(opts.Settings.JXLFromJPEG, true);
    else if (name == "--keep-metadata") flag(opts.Settings.KeepMetadata, true);
    else if (name == "--no-keep-metadata") flag(opts.Settings.KeepMetadata, false);
    else if (name == "--strip-gps") {
      // A --no-keep-metadata given later on the line turns KeepMetadata off again, since the last
      // assignment wins.
      flag(opts.Settings.StripGPS, true);
      opts.Settings.KeepMetadata = true;  // everything else is kept
    } else if (name == "--to-srgb") flag(opts.Settings.ConvertToSRGB, true);
    else if (name == "--png-level") opts.Settings.PNGCompressionIndex = ParseInt(value(), name, 0, 9);
    else if (name == "--png-filter") opts.Settings.PNGFilter = LookupPngFilter(value());
    else if (name == "--png-reduce") flag(opts.Settings.PNGReduce, true);
    else if (name == "--no-png-reduce") flag(opts.Settings.PNGReduce, false);
    else if (name == "--jpeg-optimize") flag(opts.Settings.JPGOptimize, true);
    else if (name == "--no-jpeg-optimize") flag(opts.Settings.JPGOptimize, false);
    else if (name == "--jpeg-progressive") flag(opts.Settings.JPGProgressive, true);
    else if (name == "--no-jpeg-progressive") flag(opts.Settings.JPGProgressive, false);
    else if (name == "--shrink-on-load") flag(opts.Settings.ShrinkOnLoad, true);
    else if (name == "--no-shrink-on-load") flag(opts.Settings.ShrinkOnLoad, false);
    else if (name == "--tiff") opts.Settings.TIFFCompressionIndex = Lookup(kTiffKinds, value(), name);
    else if (name == "--colors") colors = value();
    else if (name == "--jpg-quality-index") opts.Settings.JPGQualityIndex = ParseInt(value(), name, 0, 24);
    else if (name == "--png-compression-index") opts.Settings.PNGCompressionIndex = ParseInt(value(), name, 0, 9);
    else if (name == "--tiff-compression-index") opts.Settings.TIFFCompressionIndex = ParseInt(value(), name, 0, 6);
    else if (name == "--bmp-color-index") opts.Settings.BMPColorIndex = ParseInt(value(), name, 0, 4);
    else if (name == "--gif-color-index") opts.Settings.GIFColorIndex = ParseInt(value(), name, 0, 7);
    else if (name == "--jobs" || name == "-j") opts.Jobs = ParseInt(value(), name, 1, 256);
    else if (name == "--keep-tree") flag(opts.Settings.KeepFolderTree, true);
    else if (name == "--flat") flag(opts.Settings.KeepFolderTree, false);
    else if (name == "--files-from") {
      // List files join opts.Inputs in command-line order among the plain inputs, marked IsList.
      const std::string list = value();
      if (list.empty()) throw EUsageError(name + " needs a file ('-' for standard input)");
      // std::exchange returns the old flag, so the first "-" passes and sets it, and a second "-"
      // fails.
      if (list == "-" && std::exchange(stdinList, true)) throw EUsageError(name + ": standard input can be read once only");
      opts.Inputs.push_back({list, true});
    } else if (name == "--null" || name == "-0") flag(opts.NullSeparated, true);
    else if (name == "--dry-run" || name == "-n") flag(opts.DryRun, true);
    else if (name == "--skip-existing") flag(opts.SkipExisting, true);
    else if (name == "--watch") {
      // An empty folder is caught after it is stored, which is harmless because the throw ends the
      // parse.
      opts.WatchFolder = value();
      if (opts.WatchFolder.empty()) throw EUsageError(name + " needs a folder");
    } else if (name == "--watch-settle") opts.WatchSettleMs = ParseInt(value(), name, 0, 3600000);
    else if (name == "--shard") {
      // ParseShard's own message is kept, prefixed with the flag name; Sharded records that Shard
      // holds a parsed value.
      try {
        opts.Shard = ParseShard(value());
      } catch (const std::invalid_argument& e) {
        throw EUsageError(name + ": " + e.what());
      }
      opts.Sharded = true;
    } else if (name == "--log-format") {
      // "text" is another spelling of human. The error echoes the lowercased value.
      const std::string v = Lower(value());
      if (v == "human" || v == "text") opts.LogFormat = TLogFormat::Human;
      else if (v == "json") opts.LogFormat = TLogFormat::Json;
      else throw EUsageError(name + ": unknown value '" + v + "' (one of human, json)");
    } else if (name == "--preset" || name == "--save-preset") {
      // Both flags pass the same name check, which fills why with the reason; each keeps only the
      // last value given.
      const std::string preset = value();
      std::string why;
      if (!IsPresetName(preset, &why)) throw EUsageError(name + ": " + why);
      (name == "--preset" ? opts.Preset : opts.SavePreset) = preset;
    } else if (name == "--list-presets") flag(opts.ListPresets, true);
    else {
      // The other modules read argv[i] themselves and return how many arguments they used, or 0
      // when the flag is not theirs, so a 0 from the output flags passes it on to the effect
      // flags. Their std::invalid_argument becomes EUsageError, so the caller catches one type.
      try {
        used = ParseOutputFlag(argc, argv, i, opts.Settings);
        if (used <= 0) used = ParseEffectFlag(argc, argv, i, opts.Effects);
      } catch (const std::invalid_argument& e) {
        throw EUsageError(e.what());
      }
      if (used <= 0) throw EUsageError("unknown option: " + arg);
    }
    // Skips a value argument the flag consumed; the loop's ++i moves past the flag itself.
    i += used - 1;
  }
  // Applied after the loop so that --to counts wherever it stands: "--quality 80 --to webp" sets
  // WebPQuality to 80 and leaves JPGQualityIndex alone.
  if (!quality.empty()) ApplyQuality(opts, quality);
  if (!colors.empty()) ApplyColors(opts, colors);
  // Resuming never replaces: an output that is there counts as done.
  if (opts.SkipExisting) {
    // Forcing OverwriteFile off here also beats a true value coming from the settings file or a
    // --overwrite that the check above did not reject.
    if (overwriteFlag) throw EUsageError("--skip-existing and --overwrite exclude each other");
    opts.Settings.OverwriteFile = false;
  }
}

// Concatenates the fixed text with OutputFlagsHelp and EffectFlagsHelp between its sections.
std::string HelpText() {
  std::string h =
      "Usage: imgconv [options] FILES-OR-FOLDERS...\n"
      "\n"
      "Converts image files to one output type. Folders are searched with their subfolders for\n"
      "every readable type. Defaults come from the desktop program's settings; flags override them.\n"
      "\n"
      "Output:\n"
      "  --to TYPE              bmp, jpg, png, tif, gif, pcx, tga, webp, jxl or avif\n"
      "  --out DIR, -o DIR      write into DIR (made when missing)\n"
      "  --same-folder          write beside each source file\n"
      "  --overwrite            replace existing outputs instead of numbering name(1).ext ...\n"
      "  --no-overwrite         number new names, never replace\n"
      "  --keep-tree            files found in a folder go to the same sub-folder under --out\n"
      "                         (photos/2019/a.jpg -> OUT/2019/a.jpg); named files stay flat\n"
      "  --flat                 every output straight into --out (the default)\n"
      "\n"
      "Encoder settings:\n"
      "  --quality Q            JPEG quality: 0, 5, 6, 7, 8, 9, 10, 15, 20, ... 95, 100;\n"
      "                         WebP, JPEG XL and AVIF quality: 0 to 100 (JPEG XL 100: lossless)\n"
      "  --webp-lossless, --jxl-lossless, --avif-lossless\n"
      "                         lossless WebP, JPEG XL or AVIF\n"
      "  --jxl-from-jpeg        a JPEG whose pixels no effect changes goes into the JPEG XL file\n"
      "                         whole (metadata included), so it converts back to the same JPEG\n"
      "  --jpeg-optimize        JPEG with optimal Huffman tables: the same pixels in fewer bytes\n"
      "  --jpeg-progressive     progressive JPEG (optimal tables too): the same pixels, smaller still\n"
      "  --png-level L          PNG compression level 0 to 9\n"
      "  --png-filter F         PNG row filter: none (default), sub, up, average, paeth or\n"
      "                         adaptive (the best of the five for each row: smaller files)\n"
      "  --png-reduce           PNG in the smallest colour type that holds the same pixels: grey,\n"
      "                         a palette (1 to 8 bits) when there are 256 colours or fewer, no\n"
      "                         alpha channel when all is opaque\n"
      "  --no-jpeg-optimize, --no-jpeg-progressive, --no-png-reduce\n"
      "                         turn them off whatever the settings say\n"
      "  --tiff KIND            none, ccitt1d, g3fax1d, g3fax2d, g4fax, lzw or packbits\n"
      "  --colors N             BMP: 24, 65536, 256, 16 or bw; GIF: 256, 128, 64, 32, 16, 8, 4 or bw\n"
      "  --jpg-quality-index I, --png-compression-index I, --tiff-compression-index I,\n"
      "  --bmp-color-index I, --gif-color-index I\n"
      "                         the settings' list indexes themselves\n"
      "\n"
      "Metadata and colour:\n"
      "  --keep-metadata        carry EXIF, XMP, IPTC and the colour profile to JPEG, PNG, TIFF, WebP,\n"
      "                         JPEG XL and AVIF outputs: pixels turned upright (orientation 1), sizes\n"
      "                         true, thumbnails dropped; a profile the output cannot hold is applied\n"
      "  --no-keep-metadata     write pixels and resolution only, whatever the settings say\n"
      "  --strip-gps            keep the metadata but leave out the location\n"
      "  --to-srgb              convert every output to sRGB through its source's profile\n"
      "\n"
      "Inputs:\n"
      "  --files-from FILE      also convert the files and folders FILE lists, one a line\n"
      "                         ('-': standard input); mixes with names on the command line\n"
      "  --null, -0             names in --files-from lists end with NUL (find -print0)\n"
      "\n"
      "Batches:\n"
      "  --dry-run, -n          print the output name of every file and write nothing\n"
      "  --shard K/N            convert only files K, K+N, K+2N, ... of the list (K counts from\n"
      "                         0); names are those of the whole list, so N shards together\n"
      "                         write exactly the files of one run\n"
      "  --skip-existing        leave out files whose output is there already: running the\n"
      "                         same command again converts only what is missing\n"
      "  --watch DIR            convert what is in DIR and its subfolders, then every image\n"
      "                         that arrives there once it is completely written, until\n"
      "                         stopped (Ctrl+C, SIGTERM); outputs already there are left\n"
      "                         alone; needs --out outside DIR (--keep-tree keeps the folders)\n"
      "  --watch-settle MS      how long an arrived file must stay unchanged (default 1000)\n"
      "  --log-format FORMAT    human (default) or json: one JSON object a file on standard\n"
      "                         output (source, output, status, error, sizes, milliseconds)\n"
      "  --preset NAME          take output type, encoder settings and effects from a preset;\n"
      "                         the flags given beside it still win. Given more than once (or\n"
      "                         with --variants): one output of each file per preset, from one read\n"
      "  --save-preset NAME     store the output type, encoder settings and effects as NAME\n"
      "                         (without files to convert, only that)\n"
      "  --list-presets         list the stored presets and exit\n"
      "\n"
      "Run:\n"
      "  --jobs N, -j N         files converted at once (default: one per processor core; fewer\n"
      "                         when the free memory would not hold them)\n"
      "  --shrink-on-load       let JPEG and JPEG 2000 readers decode at the smallest scale the\n"
      "                         resize needs (faster, less memory; off: every file read whole)\n"
      "  --no-shrink-on-load    read every file whole\n"
      "  --quiet, -q            print neither the log nor the progress bar (failed files are\n"
      "                         still named on standard error, with the reason)\n"
      "  --settings FILE        take the defaults from FILE instead of the desktop settings\n"
      "  --list-formats         list the formats of the image library and exit\n"
      "  --version              print the product name and version and exit\n"
      "  --help, -h             print this help and exit\n";
  h += "\nNames, dates and sizes:\n" + OutputFlagsHelp();
  const std::string fx = EffectFlagsHelp();
  // The Effects section is added only when there is effect help, and a closing newline is supplied
  // if that text lacks one.
  if (!fx.empty()) h += "\nEffects:\n" + fx + (fx.back() == '\n' ? "" : "\n");
  h +=
      "\n"
      "The log of every file goes to standard output, a progress bar to standard error when it\n"
      "is a terminal. The exit status is 0 when every file was converted, 1 when any failed,\n"
      "2 for a bad command line and 130 when stopped by Ctrl+C or SIGTERM.\n";
  return h;
}
