// Faces on Windows: every scalable face of the fonts folders and of the registry's font lists, read
// once by FreeType for its names, weight and slant; files through the wide file calls.
#include "imaging/core/platform/wintext.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "imaging/core/platform/file.h"
#include "imaging/core/platform/path.h"
#include "imaging/proc/platform/fontface.h"

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

namespace {

// A file stream FreeType reads through; FreeType calls Close when the face is done (or failed).
struct TFaceStream {
  FT_StreamRec Rec{};
  TIEFile File;

  // FreeType's read callback: it returns the bytes delivered, or 0 when a read fails or starts
  // past the end.
  static unsigned long Read(FT_Stream s, unsigned long offset, unsigned char* buffer, unsigned long count) {
    auto* self = static_cast<TFaceStream*>(s->descriptor.pointer);
    // FreeType asks to seek with a count of 0 and takes 0 as success, so any offset up to the end
    // is accepted.
    if (count == 0) return offset <= s->size ? 0 : 1;  // a seek: 0 when it is possible
    if (offset >= s->size) return 0;
    // A read near the end is shortened to the bytes left. For example, 100 bytes asked 40 bytes
    // before the end yield 40.
    count = std::min<unsigned long>(count, s->size - offset);
    return self->File.ReadAt(int64_t(offset), buffer, int64_t(count)) ? count : 0;
  }
  // Frees the whole stream object, its file with it, so nothing else may delete it once
  // FT_Open_Face has been called.
  static void Close(FT_Stream s) { delete static_cast<TFaceStream*>(s->descriptor.pointer); }
};

// Opens a face through a heap stream so that file names go through TIEFile rather than FreeType's
// own file access.
FT_Error OpenFace(FT_Library library, const std::string& file, int index, FT_Face* face) {
  auto* stream = new TFaceStream();
  if (!stream->File.Open(file, TIEFileAccess::Read)) {
    // FreeType never saw this stream, so it is freed here; after FT_Open_Face only Close frees it.
    delete stream;
    return FT_Err_Cannot_Open_Resource;
  }
  stream->Rec.size = static_cast<unsigned long>(stream->File.Size());
  stream->Rec.descriptor.pointer = stream;
  stream->Rec.read = &TFaceStream::Read;
  stream->Rec.close = &TFaceStream::Close;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &stream->Rec;
  return FT_Open_Face(library, &args, index, face);  // FreeType closes the stream from here on
}

// Family names compare without case and blanks ("Times New Roman" = "timesnewroman").
std::string Key(const std::string& family) {
  // Drops spaces and tabs and lowercases each byte, so keys compare plain byte strings.
  std::string k;
  for (char c : family)
    if (c != ' ' && c != '\t') k += char(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

struct TFace {
  std::string File;
  int Index = 0;
  std::vector<std::string> Families;  // keys
  int Weight = 400;
  int Width = 5;  // 1 (ultra-condensed) to 9 (ultra-expanded); 5 is normal
  bool Italic = false;
};

// A name of the face's name table in UTF-8 (Windows' own records, English first); "" when absent.
std::string SfntName(FT_Face face, FT_UShort nameId) {
  std::string best;
  bool english = false;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != nameId || n.platform_id != TT_PLATFORM_MICROSOFT) continue;
    const bool isEnglish = n.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES;
    // A name already kept is replaced only by a US-English one, and only while no English one is
    // kept. So the first US-English record wins, and otherwise the first Windows record.
    if (!best.empty() && (english || !isEnglish)) continue;
    std::wstring text;  // UTF-16, big-endian in the file
    // Pairs the bytes into wide characters; an odd trailing byte is dropped.
    for (FT_UInt b = 0; b + 1 < n.string_len; b += 2) text += wchar_t((n.string[b] << 8) | n.string[b + 1]);
    best = IEUtf8FromWide(text);
    english = isEnglish;
  }
  return best;
}

void AddFaces(FT_Library library, const std::string& file, std::vector<TFace>& faces) {
  // Starts at 1 and is replaced by num_faces after the first open, so every face of a collection
  // is visited. A failed open ends the file's remaining faces.
  FT_Long count = 1;
  for (FT_Long index = 0; index < count; ++index) {
    FT_Face face = nullptr;
    if (OpenFace(library, file, int(index), &face) != 0) return;
    count = face->num_faces;
    if (FT_IS_SCALABLE(face) && face->family_name) {
      TFace f;
      f.File = file;
      f.Index = int(index);
      // The FreeType family name and the two name-table families are kept as keys without
      // duplicates, so a face is found under any of them.
      for (const std::string& name : {std::string(face->family_name), SfntName(face, TT_NAME_ID_FONT_FAMILY),
                                      SfntName(face, TT_NAME_ID_TYPOGRAPHIC_FAMILY)})
        if (!name.empty() && std::find(f.Families.begin(), f.Families.end(), Key(name)) == f.Families.end())
          f.Families.push_back(Key(name));
      const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      // The OS/2 weight is used only when the table is present and in 1..1000; otherwise the bold
      // style flag gives 700 and its absence 400.
      if (os2 && os2->version != 0xFFFF && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
        f.Weight = os2->usWeightClass;
      else
        f.Weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
      if (os2 && os2->version != 0xFFFF && os2->usWidthClass >= 1 && os2->usWidthClass <= 9) f.Width = os2->usWidthClass;
      f.Italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
      faces.push_back(std::move(f));
    }
    FT_Done_Face(face);
  }
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string result;
  // Returns "" when the folder is unknown; CoTaskMemFree is called either way.
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) result = IEUtf8FromWide(path, wcslen(path));
  CoTaskMemFree(path);
  return result;
}

bool IsFontFile(const std::string& name) {
  // Only the last four characters are compared, without case; a name of four characters or fewer
  // is never a font file.
  std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ttf" || ext == ".ttc" || ext == ".otf" || ext == ".otc";
}

// The registry's font list: display name -> file, relative to the fonts folder or in full.
void RegistryFonts(HKEY root, const std::string& fontsFolder, std::vector<std::string>& files) {
  HKEY key;
  if (RegOpenKeyExW(root, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512, type = 0, bytes = 0;
    BYTE data[2 * MAX_PATH + 2];
    // The two bytes kept back leave room beyond the data RegEnumValueW writes.
    bytes = sizeof data - 2;
    const LONG rc = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &bytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    const auto* text = reinterpret_cast<const wchar_t*>(data);
    // wcsnlen bounds the text by the bytes actually read, since a stored value need not end in a
    // terminator.
    std::string file = IEUtf8FromWide(text, wcsnlen(text, bytes / sizeof(wchar_t)));
    if (file.empty() || !IsFontFile(file)) continue;
    // A drive colon or a leading double backslash marks a full path; any other entry is relative
    // to the given fonts folder.
    const bool full = file.find(':') != std::string::npos || file.rfind("\\\\", 0) == 0;
    files.push_back(full ? file : fontsFolder + "\\" + file);
  }
  RegCloseKey(key);
}

const std::vector<TFace>& InstalledFaces() {
  // call_once builds the list on the first call only; later and concurrent callers wait and then
  // share it.
  static std::once_flag once;
  static std::vector<TFace>* faces = new std::vector<TFace>();  // lives for the process
  std::call_once(once, [] {
    std::string fonts = KnownFolder(FOLDERID_Fonts);
    if (fonts.empty()) {
      wchar_t windows[MAX_PATH];
      const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
      // When neither the known folder nor the Windows directory is available, the conventional
      // folder is assumed.
      fonts = (n > 0 && n < MAX_PATH ? IEUtf8FromWide(windows, n) : std::string("C:\\Windows")) + "\\Fonts";
    }
    const std::string userFonts = KnownFolder(FOLDERID_LocalAppData) + "\\Microsoft\\Windows\\Fonts";
    std::vector<std::string> files;
    RegistryFonts(HKEY_LOCAL_MACHINE, fonts, files);
    RegistryFonts(HKEY_CURRENT_USER, userFonts, files);
    for (const std::string& folder : {fonts, userFonts}) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(IEPathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = IEPathToUtf8(it->path());
        if (IsFontFile(path)) files.push_back(path);
      }
    }
    FT_Library library = nullptr;
    // If FreeType cannot start, the list stays empty for the whole process, since call_once does
    // not run again.
    if (FT_Init_FreeType(&library) != 0) return;
    std::set<std::string> seen;
    for (const std::string& file : files) {
      std::string key = file;
      // Lowercasing and turning slashes into backslashes makes a registry entry and a folder
      // listing of the same file one key, so each file is read once.
      for (char& c : key) c = c == '/' ? '\\' : char(std::tolower(static_cast<unsigned char>(c)));
      if (seen.insert(key).second) AddFaces(library, file, *faces);
    }
    FT_Done_FreeType(library);
  });
  return *faces;
}

// What stands in for a family the machine lacks, in order; then any face at all.
const std::vector<std::string>& Fallbacks(const std::string& familyKey) {
  static const std::vector<std::string> symbols = {"segoeuisymbol", "segoeuiemoji", "arial", "segoeui"};
  static const std::vector<std::string> sans = {"arial", "segoeui", "tahoma", "microsoftsansserif", "verdana",
                                                "dejavusans", "liberationsans"};
  // Only the key "symbola" selects the symbol list; every other family gets the sans-serif list.
  return familyKey == "symbola" ? symbols : sans;
}

}  // namespace

TIEFaceMatch IEMatchFace(const std::string& family, int weight, bool italic) {
  const std::vector<TFace>& faces = InstalledFaces();
  auto ofFamily = [&](const std::string& key) {
    std::vector<const TFace*> found;
    for (const TFace& f : faces)
      if (std::find(f.Families.begin(), f.Families.end(), key) != f.Families.end()) found.push_back(&f);
    return found;
  };
  // An empty family is asked as Arial.
  const std::string wanted = Key(family.empty() ? "Arial" : family);
  std::vector<const TFace*> candidates = ofFamily(wanted);
  // Fallback families are tried in order until one yields candidates; a family found directly
  // skips them.
  for (const std::string& key : Fallbacks(wanted)) {
    if (!candidates.empty()) break;
    candidates = ofFamily(key);
  }
  // As a last resort every installed face competes.
  if (candidates.empty())
    for (const TFace& f : faces) candidates.push_back(&f);
  // Within the family the slant counts before the weight, and the weight before the width (normal
  // wanted); of equal distances the heavier face serves a bold request and the lighter one a
  // regular one.
  const int w = std::clamp(weight, 1, 1000);
  const TFace* best = nullptr;
  // Tuples compare in order: wrong slant first, then weight distance, then side, then distance
  // from normal width. For weight 700, faces of 600 and 800 tie at 100, but 600 is on the wrong
  // side, so 800 wins. For 400, faces of 300 and 500 give 300.
  auto score = [&](const TFace& f) {
    const int distance = std::abs(f.Weight - w);
    const bool wrongSide = w >= 600 ? f.Weight < w : f.Weight > w;
    return std::make_tuple(f.Italic != italic, distance, wrongSide, std::abs(f.Width - 5));
  };
  // The strict comparison keeps the earliest face among equal scores.
  for (const TFace* f : candidates)
    if (!best || score(*f) < score(*best)) best = f;
  TIEFaceMatch result;
  // best is null only when no face is installed at all.
  if (!best) return result;
  result.File = best->File;
  result.Index = best->Index;
  // Bold follows the same 600 line the score uses for a bold request.
  result.Bold = best->Weight >= 600;
  result.Italic = best->Italic;
  return result;
}

FT_Error IEOpenFace(FT_Library library, const TIEFaceMatch& match, FT_Face* face) {
  return OpenFace(library, match.File, match.Index, face);
}
