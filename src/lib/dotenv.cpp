/*
 * Reads a .env file into the process environment, one line at a time. load_dotenv finds the
 * nearest file by walking up the folders, reads it whole and hands the text to apply_dotenv, which
 * gives each line to a fresh LineParser. Parsed assignments go into a map that later lines can
 * expand from, but only permitted names without a usable value reach the environment. All access
 * to the environment goes through the get and set functions of a DotenvEnv.
 */
#include "lib/dotenv.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "framework/base/atomic_file.h"
#include "framework/base/utf8.h"

namespace pelio::app {
namespace {

bool is_name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Works on one line with a cursor that only moves forward, so an object serves a single parse().
// It holds a view of the line and references to the environment and the map, which must all
// outlive it.
class LineParser {
 public:
  LineParser(std::string_view line, const DotenvEnv& env, const std::map<std::string, std::string>& earlier)
      : s_(line), env_(env), earlier_(earlier) {}

  // Some((name, value)) for an assignment, Some(("","")) for a line to skip,
  // none for a line that cannot be parsed.
  std::optional<std::pair<std::string, std::string>> parse() {
    skip_blanks();
    if (at_end() || peek() == '#') return std::pair<std::string, std::string>{};
    // The word is a prefix only when a blank follows it: "export A=1" assigns A, while "export=1"
    // assigns a variable called export.
    if (s_.substr(i_).starts_with("export") && i_ + 6 < s_.size() && is_blank(s_[i_ + 6])) {
      i_ += 6;
      skip_blanks();
    }
    if (at_end() || !is_name_start(peek())) return std::nullopt;
    std::string name;
    while (!at_end() && (is_name_char(peek()) || peek() == '.')) name += s_[i_++];
    skip_blanks();
    if (at_end() || peek() != '=') return std::nullopt;
    ++i_;
    skip_blanks();
    std::string value;
    if (!at_end() && peek() == '\'') {
      ++i_;
      size_t close = s_.find('\'', i_);
      if (close == std::string_view::npos) return std::nullopt;
      value = std::string(s_.substr(i_, close - i_));
      i_ = close + 1;
    } else if (!at_end() && peek() == '"') {
      ++i_;
      bool closed = false;
      while (!at_end()) {
        char c = s_[i_++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (at_end()) return std::nullopt;
          char e = s_[i_++];
          switch (e) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '"': case '\\': case '$': case '\'': value += e; break;
            default: return std::nullopt;
          }
        } else if (c == '$') {
          if (!expand(value)) return std::nullopt;
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      while (!at_end() && !is_blank(peek())) {
        char c = s_[i_++];
        if (c == '\\') {
          if (at_end()) return std::nullopt;
          value += s_[i_++];
        } else if (c == '$') {
          if (!expand(value)) return std::nullopt;
        } else if (c == '"' || c == '\'') {
          return std::nullopt;
        } else {
          value += c;
        }
      }
    }
    skip_blanks();
    // Only a comment may follow the value: A=b # c gives b, but A=b c is rejected. A # inside an
    // unquoted word belongs to it, so A=b#c gives b#c.
    if (!at_end() && peek() != '#') return std::nullopt;
    return std::pair{std::move(name), std::move(value)};
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  // Has no bounds check; callers test at_end() first.
  char peek() const { return s_[i_]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++i_;
  }

  // After a "$": $NAME or ${NAME}; a lone "$" stays literal.
  bool expand(std::string& out) {
    std::string name;
    if (!at_end() && peek() == '{') {
      size_t close = s_.find('}', i_);
      if (close == std::string_view::npos) return false;
      name = std::string(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
    } else {
      while (!at_end() && is_name_char(peek())) name += s_[i_++];
      if (name.empty()) {
        out += '$';
        return true;
      }
    }
    // The environment wins over earlier lines, matching the rule that variables already set keep
    // their values. A name found in neither place expands to nothing and is no error.
    if (auto v = env_.get(name)) {
      out += *v;
    } else if (auto it = earlier_.find(name); it != earlier_.end()) {
      out += it->second;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  const DotenvEnv& env_;
  const std::map<std::string, std::string>& earlier_;
};

}  // namespace

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::filesystem::path dir = start;
  for (;;) {
    std::filesystem::path candidate = dir / ".env";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) return candidate;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // Any other failure, such as a denied permission, ends the search instead of moving on to a
      // file further up.
      return std::nullopt;
    }
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

bool dotenv_variable_allowed(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kAllowed = {
      "PELIO_TTS_NUM_THREADS", "PELIO_TTS_PROVIDER", "SSL_VERIFY",
      "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
      "http_proxy", "https_proxy", "all_proxy", "no_proxy"};
  if (name.starts_with("SENTRY_")) return true;
  for (auto allowed : kAllowed)
    if (name == allowed) return true;
  return false;
}

DotenvEnv process_dotenv_env() {
  return DotenvEnv{
      [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
      [](const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }};
}

// Blank and comment lines count towards the result too. Assignments made before a rejected line
// stay in force.
size_t apply_dotenv(std::string_view text, const DotenvEnv& env) {
  std::map<std::string, std::string> earlier;
  size_t n_lines = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::is_valid(line)) break;
    auto parsed = LineParser(line, env, earlier).parse();
    if (!parsed) break;
    ++n_lines;
    auto& [name, value] = *parsed;
    if (name.empty()) continue;
    // Recorded before the permission check, so a name that is not exported can still help to build
    // one that is: with HOST unset outside, HOST=proxy and then ALL_PROXY=$HOST:80 gives proxy:80.
    earlier[name] = value;
    if (!dotenv_variable_allowed(name)) continue;
    auto current = env.get(name);
    // An existing value is kept, even an empty one; one that is not valid UTF-8 counts as unset
    // and is replaced. With the process environment this also means that the first of two lines
    // for the same permitted name wins.
    if (current && utf8::is_valid(*current)) continue;
    env.set(name, value);
  }
  return n_lines;
}

void load_dotenv(const std::filesystem::path& working_dir) {
  auto file = find_dotenv(working_dir);
  if (!file) return;
  auto text = fs::read_all(*file);
  if (!text) return;
  apply_dotenv(*text, process_dotenv_env());
}

}  // namespace pelio::app
