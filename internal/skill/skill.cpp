/*
 * Finds and installs agent skills under a project's skill roots. List reads every subfolder of
 * each root in kRoots, parses its SKILL.md front matter for a description and a managed-by marker,
 * and returns the skills sorted by name. install writes a given SKILL.md text into each root,
 * leaving any existing file without the marker alone, and refuses a target that a symbolic link
 * resolves outside the project. The front-matter helpers turn CRLF into LF, take the block between
 * the opening "---" line and the next "\n---", and read simple keys, including block values and
 * quoted scalars.
 */
#include "internal/skill/skill.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"

namespace skill {

namespace {

// True only when the error is a PathError carrying exactly that errno.
bool isErrno(const base::Error& err, int errnum) {
  const base::PathError* pe = base::As<base::PathError>(err);
  return pe != nullptr && pe->errnum == errnum;
}

// The names in a folder, sorted; nullopt when the folder does not exist.
base::Result<std::optional<std::vector<std::string>>> readNames(const std::string& dir) {
  // closedir is attached as the deleter, so the folder is closed on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    // A missing folder is not an error. The empty optional lets List skip that root.
    if (errno == ENOENT) return std::optional<std::vector<std::string>>();
    return std::unexpected(base::MakePathError("open", dir, errno));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, so errno is reset before each call to
    // tell the two apart.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(base::MakePathError("readdirent", dir, errno));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // Sorting makes the result independent of the order the filesystem returns entries in.
  std::sort(names.begin(), names.end());
  return std::optional<std::vector<std::string>>(std::move(names));
}

// The front matter of a SKILL.md text (line ends already "\n"): the text
// between the opening "---" line and the first "\n---"; nullopt without one.
std::optional<std::string_view> frontMatter(std::string_view text) {
  constexpr std::string_view kOpen = "---\n";
  if (!text.starts_with(kOpen)) return std::nullopt;
  std::string_view rest = text.substr(kOpen.size());
  // The search starts after the opening line, so that line cannot close the block. For example,
  // "---\ndescription: x\n---\nbody" yields "description: x".
  size_t end = rest.find("\n---");
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

std::string normalise(std::string_view file) {
  std::string s;
  s.reserve(file.size());
  for (size_t i = 0; i < file.size(); ++i) {
    // Only a CR directly before an LF is dropped. A lone CR is kept.
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    s += file[i];
  }
  return s;
}

// An empty line counts as indented, so a blank line inside a block does not end it.
bool indented(std::string_view line) { return line.empty() || line[0] == ' ' || line[0] == '\t'; }

// The lines of the front matter of a SKILL.md text, viewing `text`, which
// receives the text with its line ends made "\n"; nullopt without front matter.
std::optional<std::vector<std::string_view>> frontLines(std::string_view file, std::string& text) {
  // text owns the normalised buffer and the returned views point into it, so the caller must keep
  // text alive while using the lines.
  text = normalise(file);
  std::optional<std::string_view> fm = frontMatter(text);
  if (!fm) return std::nullopt;
  return base::Split(*fm, "\n");
}

// The description of front-matter lines; empty when they have none.
std::string descriptionIn(const std::vector<std::string_view>& lines) {
  constexpr std::string_view kKey = "description:";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(kKey)) continue;
    std::string_view value = base::TrimSpace(lines[i].substr(kKey.size()));
    // An inline value is returned unquoted. For example, description: "a b" gives a b.
    if (!value.empty() && value[0] != '>' && value[0] != '|') return unquote(value);
    std::vector<std::string> block;
    // An empty value or a value starting with '>' or '|' collects the following indented lines.
    // '|' joins them with newlines and anything else with spaces, so "description: >" followed by
    // "  one" and "  two" gives "one two".
    for (size_t j = i + 1; j < lines.size() && indented(lines[j]); ++j) {
      block.emplace_back(base::TrimSpace(lines[j]));
    }
    std::string joined = base::Join(block, !value.empty() && value[0] == '|' ? "\n" : " ");
    return std::string(base::TrimSpace(joined));
  }
  return {};
}

// Whether front-matter lines hold the marker as an entry of their "metadata:" block.
bool managedIn(const std::vector<std::string_view>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    // "metadata:" counts only at column zero, and its entries are the indented lines that follow
    // it.
    if (base::TrimSpace(lines[i]) != "metadata:" || indented(lines[i])) continue;
    for (size_t j = i + 1; j < lines.size() && indented(lines[j]); ++j) {
      std::string_view entry = base::TrimSpace(lines[j]);
      size_t colon = entry.find(':');
      if (colon == std::string_view::npos) continue;
      if (base::TrimSpace(entry.substr(0, colon)) != "managed-by") continue;
      // The value may be quoted, so managed-by: "tavro-team" also matches.
      if (unquote(base::TrimSpace(entry.substr(colon + 1))) == "tavro-team") return true;
    }
  }
  return false;
}

// Go's strconv.Unquote of a double-quoted literal; nullopt when it is not one.
std::optional<std::string> unquoteDouble(std::string_view s) {
  // The caller guarantees that s has at least two characters and starts and ends with a double
  // quote.
  std::string_view in = s.substr(1, s.size() - 2);
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    // An unescaped quote or newline inside the literal makes it invalid.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      base::RuneAt r = base::DecodeRune(in.substr(i));
      // A byte that does not start valid UTF-8 decodes as a width-1 replacement char and is
      // rejected.
      if (r.rune == base::kReplacementChar && r.width == 1) return std::nullopt;
      out.append(in.substr(i, r.width));
      i += r.width;
      continue;
    }
    if (++i >= in.size()) return std::nullopt;
    char e = in[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > in.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          int h = hex(in[i + k]);
          if (h < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          // Code points beyond U+10FFFF and surrogates cannot be encoded, so they are rejected.
          if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return std::nullopt;
          base::AppendRune(out, static_cast<char32_t>(v));
        }
        break;
      }
      default: {
        // An octal escape is exactly three digits with a value of at most 255. For example, \101
        // gives byte 65.
        if (e < '0' || e > '7' || i + 2 > in.size()) return std::nullopt;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          char o = in[i + k];
          if (o < '0' || o > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(o - '0');
        }
        if (v > 255) return std::nullopt;
        i += 2;
        out += static_cast<char>(v);
      }
    }
  }
  return out;
}

// The path with every symbolic link resolved, also where its last elements do
// not exist yet (they are appended as they stand).
base::Result<std::string> resolve(const std::string& path, int depth = 0) {
  // The depth caps how many links are followed by hand, so a link cycle ends in ELOOP.
  if (depth > 40) return std::unexpected(base::MakePathError("resolve", path, ELOOP));
  // realpath succeeds only when the whole path exists.
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  if (real) return std::string(real.get());
  if (errno != ENOENT) return std::unexpected(base::MakePathError("resolve", path, errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link to something that does not exist (yet): follow it by hand.
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(base::MakePathError("readlink", path, errno));
    target.resize(static_cast<size_t>(n));
    // A relative link target is taken relative to the folder that holds the link.
    if (!base::filepath::IsAbs(target)) target = base::filepath::Join({base::filepath::Dir(path), target});
    return resolve(base::filepath::Clean(target), depth + 1);
  }
  // A missing element that is not a link is appended to its resolved parent. For example, a
  // missing ".claude/skills/x/SKILL.md" climbs to the nearest existing ancestor and appends the
  // rest.
  std::string parent = base::filepath::Dir(path);
  // The parent of the root is the root itself, which ends the recursion.
  if (parent == path) return path;
  // The same depth is passed on because no link was followed at this step.
  std::string dir = BASE_TRY(resolve(parent, depth));
  return base::filepath::Join({dir, base::filepath::Base(path)});
}

bool within(std::string_view root, std::string_view path) {
  if (root == "/") return true;
  // Containment is checked on path components: root "/p" contains "/p/a" but not "/pa".
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

// Refuses a target that a symbolic link takes out of the project.
base::Error checkInside(std::string_view project, const std::string& target, std::string_view rel) {
  // Both sides are resolved, so links in the project path itself do not cause false refusals.
  std::string root = BASE_TRY(resolve(base::filepath::Clean(project)));
  std::string real = BASE_TRY(resolve(target));
  if (within(root, real)) return {};
  return base::Wrapf(ErrOutsideProject, "{}（{}）：{}", rel, real, ErrOutsideProject);
}

}  // namespace

// Kind "claude" maps to the second root and every other kind to the first.
std::string_view RootOf(std::string_view kind) noexcept { return kind == "claude" ? kRoots[1] : kRoots[0]; }

std::string unquote(std::string_view s) {
  if (s.size() < 2) return std::string(s);
  if (s.front() == '"' && s.back() == '"') {
    std::optional<std::string> v = unquoteDouble(s);
    // An invalid double-quoted literal is returned unchanged, quotes included.
    return v ? *v : std::string(s);
  }
  if (s.front() == '\'' && s.back() == '\'') {
    std::string_view in = s.substr(1, s.size() - 2);
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      out += in[i];
      // Inside single quotes, '' collapses to one quote. For example, 'it''s' gives it's.
      if (in[i] == '\'' && i + 1 < in.size() && in[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(s);
}

std::string description(std::string_view file) {
  std::string text;
  std::optional<std::vector<std::string_view>> lines = frontLines(file, text);
  return lines ? descriptionIn(*lines) : std::string();
}

bool managed(std::string_view file) {
  std::string text;
  std::optional<std::vector<std::string_view>> lines = frontLines(file, text);
  return lines && managedIn(*lines);
}

base::Result<std::vector<Skill>> List(std::string_view project) {
  std::vector<Skill> out;
  for (std::string_view root : kRoots) {
    std::string dir = base::filepath::Join({project, root});
    std::optional<std::vector<std::string>> names = BASE_TRY(readNames(dir));
    if (!names) continue;
    for (std::string& name : *names) {
      base::Result<std::string> file = base::ReadFile(base::filepath::Join({dir, name, "SKILL.md"}));
      if (!file) {
        // A folder without SKILL.md, or a plain file in the root (ENOTDIR), is skipped rather than
        // failing the listing.
        if (base::Is(file.error(), base::ErrNotExist) || isErrno(file.error(), ENOTDIR)) continue;
        return std::unexpected(file.error());
      }
      std::string text;
      std::optional<std::vector<std::string_view>> lines = frontLines(*file, text);
      bool mine = lines && managedIn(*lines);
      Skill s{.Name = std::move(name), .Dir = std::string(root), .Description = lines ? descriptionIn(*lines) : ""};
      // The flags are set only when the marker is present and the name matches.
      s.Collaboration = mine && s.Name == kCollaboration;
      s.Building = mine && s.Name == kBuilding;
      out.push_back(std::move(s));
    }
  }
  // stable_sort keeps root order among equal names, so a skill present in both roots appears
  // twice, with the first root's entry first.
  std::stable_sort(out.begin(), out.end(), [](const Skill& a, const Skill& b) { return a.Name < b.Name; });
  return out;
}

Installed install(std::string_view project, std::string_view name, std::string_view text) {
  Installed in;
  for (std::string_view root : kRoots) {
    std::string rel = base::filepath::Join({root, name, "SKILL.md"});
    std::string path = base::filepath::Join({project, rel});
    base::Result<std::string> old = base::ReadFile(path);
    // An existing file without the marker is kept. A managed file or a missing one is written.
    if (old && !managed(*old)) {
      in.kept.push_back(std::move(rel));
      continue;
    }
    // Read errors other than not-exist stop the install with whatever was written so far.
    if (!old && !base::Is(old.error(), base::ErrNotExist)) {
      in.err = old.error();
      return in;
    }
    // The check runs before any folder is created, so nothing is written through a link that
    // leaves the project.
    if ((in.err = checkInside(project, path, rel))) return in;
    if ((in.err = base::MkdirAll(base::filepath::Dir(path), 0755))) return in;
    if ((in.err = base::WriteFile(path, text, 0644))) return in;
    in.written.push_back(std::move(rel));
  }
  return in;
}

}  // namespace skill
