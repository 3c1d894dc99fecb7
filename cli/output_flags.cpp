/*
 * Recognises the flags for output names, file dates, size targets and variants at argv[i], with
 * the main parser's convention for values: "--flag=value" inline, otherwise the next argument.
 * Values go into settings.OutputOptions. ParseOutputFlag returns the count of arguments used, or 0
 * when the flag is not one of these, so the caller can try other parsers. Errors are raised as
 * std::invalid_argument carrying the flag's name. FlagValues is a separate pass that collects
 * every occurrence of chosen flags.
 */
#include "cli/output_flags.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "engine/namepattern.h"

namespace {

// Lowercases byte by byte, casting to unsigned char so bytes above 127 are valid for std::tolower.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int ParseOutputFlag(int argc, char** argv, int i, TAppSettings& settings) {
  std::string name = argv[i], value;
  bool hasInline = false;
  // Only "--" flags are split, and only at the first '='.
  if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasInline = true;
  }
  // The value is 1 for the flag alone, or 2 once take() consumes the next argument; it is returned
  // to the caller.
  int used = 1;
  // An inline value wins even when empty; a separate value is taken as it is, even if it starts
  // with '-'.
  auto take = [&]() -> std::string {
    if (hasInline) return value;
    if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
    used = 2;
    return argv[i + 1];
  };
  TOutputOptions& o = settings.OutputOptions;
  if (name == "--name") {
    const std::string pattern = take();
    // The pattern is parsed once only to validate it; the text, not the parsed object, is stored.
    TNamePattern check(pattern);  // a bad pattern fails here, not at the first file
    o.NamePattern = pattern;
  } else if (name == "--name-find") {
    o.NameFind = take();
  } else if (name == "--name-replace") {
    o.NameReplace = take();
  } else if (name == "--name-case") {
    const std::string v = Lower(take());
    // "keep" and "as-is" are two spellings of one choice; the error echoes the lowercased value.
    if (v == "keep" || v == "as-is") o.NameCase = TNameCase::AsIs;
    else if (v == "lower") o.NameCase = TNameCase::Lower;
    else if (v == "upper") o.NameCase = TNameCase::Upper;
    else throw std::invalid_argument(name + ": unknown value '" + v + "' (one of keep, lower, upper)");
  } else if (name == "--subfolder") {
    o.Subfolder = take();
  } else if (name == "--file-date") {
    const std::string v = Lower(take());
    // Each choice has two accepted spellings, except "taken".
    if (v == "written" || v == "now") o.FileDate = TFileDate::Written;
    else if (v == "modified" || v == "source") o.FileDate = TFileDate::SourceModified;
    else if (v == "taken") o.FileDate = TFileDate::DateTaken;
    else throw std::invalid_argument(name + ": unknown value '" + v + "' (one of written, modified, taken)");
  } else if (name == "--keep-dates") {
    // Same effect as "--file-date modified"; whichever of the two comes later wins.
    if (hasInline) throw std::invalid_argument(name + " takes no value");
    o.FileDate = TFileDate::SourceModified;
  } else if (name == "--max-size") {
    const std::string v = take();
    try {
      // ParseByteSize's message is kept and prefixed with the flag name.
      o.MaxSize = ParseByteSize(v);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(name + ": " + e.what());
    }
  } else if (name == "--variants") {
    // Only an empty value is rejected here. The value is consumed, so it is not read as an input,
    // but nothing is stored.
    if (take().empty()) throw std::invalid_argument(name + " needs a file");
  } else {
    // Not one of these flags: nothing is consumed, and the caller tries its next parser.
    return 0;
  }
  return used;
}

std::string OutputFlagsHelp() {
  return "  --name PATTERN         output names from a pattern (the extension is added):\n"
         "                         {name} source name, {ext} its extension, {n} or {n:0001} the\n"
         "                         file's place in the list (from the digits' value, as wide),\n"
         "                         {folder} source folder's name, {w} {h} written size,\n"
         "                         {date} or {date:%Y%m%d} date taken (EXIF, else file date),\n"
         "                         {today:FMT} today, {{ }} braces; \"/\" makes sub-folders.\n"
         "                         Taken names are still numbered name(1).ext ...\n"
         "  --name-find TEXT, --name-replace TEXT\n"
         "                         replace TEXT in the source name (every occurrence)\n"
         "  --name-case CASE       keep (default), lower or upper: the letter case of the name\n"
         "  --subfolder DIR        write into DIR below the output folder\n"
         "  --file-date WHICH      the outputs' modification time: written (default), modified\n"
         "                         (the source's) or taken (the EXIF date taken, else modified)\n"
         "  --keep-dates           the same as --file-date modified\n"
         "  --max-size SIZE        JPEG, WebP, JPEG XL and AVIF outputs at most SIZE (500k, 2M or\n"
         "                         bytes; k = 1024): the quality is searched (a few encodes) for\n"
         "                         the largest file that fits; the log says which was chosen\n"
         "  --variants FILE        several outputs of each file from one read: one INI section\n"
         "                         a variant (a preset and/or preset keys); see imgconv(1)\n";
}

std::vector<std::pair<std::string, std::string>> FlagValues(int argc, char** argv, const std::vector<std::string>& flags) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    const std::string arg = argv[i];
    for (const std::string& flag : flags) {
      if (arg == flag && i + 1 < argc) {
        // ++i also skips the value, so a value that looks like one of the flags is not matched as
        // a flag itself.
        out.emplace_back(flag, argv[++i]);
        break;
      }
      // The check is a prefix test on "flag=", so "--name=x" does not match the flag
      // "--name-case".
      if (arg.rfind(flag + "=", 0) == 0) {
        out.emplace_back(flag, arg.substr(flag.size() + 1));
        break;
      }
    }
  }
  return out;
}
