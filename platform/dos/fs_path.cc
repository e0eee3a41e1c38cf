// DOS name and path syntax: 8.3 components, upper case, '\' or '/' separators, "." and "..".
#include <cctype>

#include "platform/dos/fs_internal.h"

namespace platform::dos::fs {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters DOS refuses in a name; bytes from 80h up are code-page letters and allowed.
bool IsNameChar(unsigned char c) {
  // The parameter must be unsigned: as a signed char, a byte such as 80h would be negative and
  // fall under the 21h limit.
  if (c < 0x21 || c == 0x7F) return false;
  switch (c) {
    case '"': case '*': case '+': case ',': case '.': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
      return false;
    default:
      return true;
  }
}

// Only the ASCII letters change, whatever the locale, so code-page bytes pass through as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// One part (name or extension) cut to `limit` characters.
bool NormalizePart(std::string_view in, size_t limit, bool wild, std::string& out) {
  std::string part;
  for (char c : in) {
    if (wild && c == '*') {
      while (part.size() < limit) part.push_back('?');
      break;  // DOS ignores what follows a '*' in the same part
    }
    if (!(wild && c == '?') && !IsNameChar(static_cast<unsigned char>(c))) return false;
    // Characters past the limit are dropped but still checked first, so "LONGFILENAME" becomes
    // "LONGFILE" while "LONGFILE+" fails.
    if (part.size() < limit) part.push_back(Upper(c));
  }
  out += part;
  return true;
}

}  // namespace

bool NormalizeName(std::string_view in, bool wild, std::string& out) {
  out.clear();
  size_t dot = in.find('.');
  std::string_view base = in.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : in.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return false;
  // An empty base is refused, so ".TXT" is no name. When the extension fails below, `out` already
  // holds the base, so callers must not use it after false.
  if (!NormalizePart(base, 8, wild, out) || out.empty()) return false;
  std::string e;
  if (!NormalizePart(ext, 3, wild, e)) return false;
  // An empty extension leaves no dot: "NAME." becomes "NAME".
  if (!e.empty()) out += "." + e;
  return true;
}

FcbName ToFcb(std::string_view name83) {
  FcbName f;
  f.fill(' ');
  // Split at the dot, these two would have an empty base and lose their place in the first eight
  // cells.
  if (name83 == "." || name83 == "..") {
    for (size_t i = 0; i < name83.size(); ++i) f[i] = '.';
    return f;
  }
  size_t dot = name83.find('.');
  std::string_view base = name83.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : name83.substr(dot + 1);
  // "A.B" becomes 'A', seven blanks, 'B', two blanks. Case is not changed here, so the name must
  // already be normalized.
  for (size_t i = 0; i < base.size() && i < 8; ++i) f[i] = base[i];
  for (size_t i = 0; i < ext.size() && i < 3; ++i) f[8 + i] = ext[i];
  return f;
}

std::string FromFcb(const FcbName& fcb) {
  std::string out;
  for (size_t i = 0; i < 8 && fcb[i] != ' '; ++i) out.push_back(fcb[i]);
  if (fcb[8] != ' ') {
    out.push_back('.');
    for (size_t i = 8; i < 11 && fcb[i] != ' '; ++i) out.push_back(fcb[i]);
  }
  return out;
}

bool FcbMatch(const FcbName& pattern, const FcbName& name) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

bool HasWild(std::string_view s) { return s.find_first_of("?*") != std::string_view::npos; }

bool HostToDos(std::string_view host, std::string& out) {
  if (host == "." || host == "..") return false;
  size_t dot = host.find('.');
  size_t base = dot == std::string_view::npos ? host.size() : dot;
  size_t ext = dot == std::string_view::npos ? 0 : host.size() - dot - 1;
  // Only names DOS could have written: no truncation, so two host names never meet.
  if (base == 0 || base > 8 || ext > 3 || (dot != std::string_view::npos && ext == 0)) {
    // "NAME." is refused because NormalizeName would drop the dot and give it the same DOS name as
    // "NAME".
    return false;
  }
  // A second dot is caught here: "A.B.C" passes the length test with the three characters "B.C" as
  // its extension.
  return NormalizeName(host, false, out);
}

std::string_view BaseName(std::string_view name83) { return name83.substr(0, name83.find('.')); }

uint16_t ParsePath(std::string_view path, char current_drive, const CurrentDirs& cwd,
                   bool allow_wild, DosPath& out) {
  out = DosPath{};
  if (path.size() > kMaxPathInput) return kErrPathNotFound;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    out.drive = Upper(path[0]);
    path.remove_prefix(2);
  } else {
    out.drive = current_drive;
  }
  // A path without a leading separator starts in the current directory of its own drive, so "D:X"
  // uses D's entry. The index requires `current_drive` to be an upper-case letter.
  if (path.empty() || !IsSeparator(path[0])) out.dirs = cwd[out.drive - 'A'];
  std::vector<std::string> parts;
  size_t start = 0;
  // The test is <= so that an empty last part is recorded too: "A\" gives "A" and "", and an empty
  // path gives one empty part.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  // "C:\X\" and "\" end in an empty part; "" and "C:" are one empty part.
  out.trailing_sep = parts.size() > 1 && parts.back().empty();
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    bool last = i + 1 == parts.size();
    if (p.empty()) {
      // An empty part is accepted only first, from a leading separator, or last, from a trailing
      // one.
      if (!last && i != 0) return kErrPathNotFound;  // "A\\B"
      continue;
    }
    if (p == ".") continue;
    if (p == "..") {
      if (!out.dirs.empty()) out.dirs.pop_back();  // above the root stays at the root
      continue;
    }
    if (!last) {
      std::string n;
      if (!NormalizeName(p, false, n)) return kErrPathNotFound;
      out.dirs.push_back(std::move(n));
      continue;
    }
    std::string_view name = p;
    // A lone ":" keeps its colon and then fails as a name.
    if (name.size() > 1 && name.back() == ':') {
      out.colon = true;
      name.remove_suffix(1);
    }
    out.wild = HasWild(name);
    // A bad final name still returns kOk, so callers have to test name_ok. A wildcard without
    // `allow_wild` ends up here as well.
    out.name_ok = (!out.wild || allow_wild) && NormalizeName(name, allow_wild, out.name);
    if (!out.name_ok) out.name = std::string(name);
    return kOk;
  }
  // The path ended in a directory (or "." / ".."): its last directory is the final name.
  if (!out.dirs.empty()) {
    // "C:\A\B\" has collected A and B as directories; B moves to `name` and A stays as its parent.
    // For a root there is nothing to move and `name` stays empty.
    out.name = std::move(out.dirs.back());
    out.dirs.pop_back();
  }
  return kOk;
}

std::string JoinDos(char drive, const std::vector<std::string>& dirs, std::string_view name) {
  std::string s{drive, ':'};
  for (const std::string& d : dirs) s += "\\" + d;
  if (!name.empty()) s += "\\" + std::string(name);
  // Two characters means neither directories nor a name were added, so the root gets its
  // separator.
  if (s.size() == 2) s += "\\";
  return s;
}

}  // namespace platform::dos::fs
