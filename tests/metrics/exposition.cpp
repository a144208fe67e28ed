// The test-only reader of the metrics text exposition (see exposition.h).
#include "exposition.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace vekt::metricstest {

namespace {

// Reads a metrics text into samples, types and help texts and gathers what is wrong with it, going
// on after a bad line. ParseExposition cuts the text into lines and hands those that start with
// '#' to Reader::Comment and the other non-empty ones to Reader::SampleLine. Both write into one
// shared Exposition, and a line with an error leaves nothing else there. The order of lines
// matters, because a sample is looked up among the types read so far. CheckHistograms runs last,
// since it compares samples from different lines.
bool NameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool NameChar(char c) {
  return NameStart(c) || (c >= '0' && c <= '9');
}

// A colon is fine in a metric name but not in a label name: "a:b" passes with label false and
// fails with label true.
bool ValidName(std::string_view name, bool label) {
  if (name.empty() || !NameStart(name[0]) || (label && name[0] == ':')) return false;
  for (char c : name)
    if (!NameChar(c) || (label && c == ':')) return false;
  return true;
}

// A value as the format writes it: a float, +Inf, -Inf or NaN.
std::optional<double> ParseValue(std::string_view text) {
  if (text == "+Inf") return HUGE_VAL;
  if (text == "-Inf") return -HUGE_VAL;
  if (text == "NaN") return std::nan("");
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The number must fill the whole text: "1x" stops at the x and gives nothing. Empty text needs
  // its own test, because there the end pointer equals the end of the string.
  if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Unescapes `\\`, `\n` and (for label values) `\"`; nothing on a bad escape.
std::optional<std::string> Unescape(std::string_view text, bool quotes) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      if (quotes && text[i] == '"') return std::nullopt;
      if (text[i] == '\n') return std::nullopt;
      out.push_back(text[i]);
      continue;
    }
    // Steps onto the character after the backslash; a backslash at the very end has none, so the
    // text is refused.
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '\\')
      out.push_back('\\');
    else if (text[i] == 'n')
      out.push_back('\n');
    else if (quotes && text[i] == '"')
      out.push_back('"');
    else
      return std::nullopt;
  }
  return out;
}

struct Reader {
  Exposition& out;
  // The keys of the stored samples. Labels is a sorted map, so {a="1",b="2"} and {b="2",a="1"}
  // count as the same sample.
  std::set<std::pair<std::string, Labels>> seen;

  void Error(size_t line, const std::string& what) {
    out.errors.push_back("line " + std::to_string(line) + ": " + what);
  }

  // The metric a sample name belongs to: itself, or a histogram's base for _bucket, _sum, _count.
  std::string MetricOf(const std::string& name) const {
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string_view s(suffix);
      // The name must be longer than the suffix, so that the base is never empty. With h typed as
      // a histogram, h_count gives h; without such a type it stays h_count.
      if (name.size() > s.size() && name.ends_with(s)) {
        const std::string base = name.substr(0, name.size() - s.size());
        auto it = out.types.find(base);
        if (it != out.types.end() &&
            (it->second == "histogram" || (it->second == "summary" && s != "_bucket")))
          return base;
      }
    }
    return name;
  }

  void Comment(size_t n, std::string_view line) {
    const bool help = line.starts_with("# HELP "), type = line.starts_with("# TYPE ");
    if (!help && !type) return;  // any other comment
    // Both prefixes are seven characters long, so one cut serves HELP and TYPE.
    std::string_view rest = line.substr(7);
    const size_t space = rest.find(' ');
    const std::string name(rest.substr(0, space));
    const std::string_view text =
        space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (!ValidName(name, false)) return Error(n, "bad metric name " + name);
    if (help) {
      if (out.help.count(name)) return Error(n, "second HELP for " + name);
      auto unescaped = Unescape(text, false);
      if (!unescaped) return Error(n, "bad escape in the help of " + name);
      out.help[name] = *unescaped;
      return;
    }
    static const std::set<std::string_view> kTypes{"counter", "gauge", "histogram", "summary", "untyped"};
    if (!kTypes.count(text)) return Error(n, "unknown type " + std::string(text));
    if (out.types.count(name)) return Error(n, "second TYPE for " + name);
    // Samples are stored only under a known type, so this catches a name already used through
    // another metric: once h_count was read as part of histogram h, a TYPE line for h_count is
    // refused.
    for (const Sample& s : out.samples)
      if (MetricOf(s.name) == name || s.name == name)
        return Error(n, "TYPE of " + name + " after its samples");
    out.types[name] = std::string(text);
  }

  void SampleLine(size_t n, std::string_view line) {
    size_t i = 0;
    while (i < line.size() && NameChar(line[i])) ++i;
    Sample s;
    s.name = std::string(line.substr(0, i));
    if (!ValidName(s.name, false)) return Error(n, "bad sample name");
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        size_t start = i;
        while (i < line.size() && line[i] != '=') ++i;
        const std::string label(line.substr(start, i - start));
        if (!ValidName(label, true)) return Error(n, "bad label name " + label);
        // Also covers a line that ends before '=' or right after it, so line[i + 1] is read only
        // when it exists.
        if (i + 1 >= line.size() || line[i + 1] != '"') return Error(n, "label value not quoted");
        i += 2;
        start = i;
        while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
        // The scan above skips two characters at a backslash, so an escaped quote does not close
        // the value. That step can pass the end of the line, hence >= and not ==.
        if (i >= line.size()) return Error(n, "label value not closed");
        auto value = Unescape(line.substr(start, i - start), true);
        if (!value) return Error(n, "bad escape in label " + label);
        if (!s.labels.emplace(label, *value).second) return Error(n, "label " + label + " twice");
        ++i;
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) return Error(n, "labels not closed");
      ++i;
    }
    if (i >= line.size() || line[i] != ' ') return Error(n, "no value");
    std::string_view rest = line.substr(i + 1);
    rest = rest.substr(0, rest.find(' '));  // a timestamp may follow
    auto value = ParseValue(rest);
    if (!value) return Error(n, "bad value " + std::string(rest));
    s.value = *value;
    const std::string metric = MetricOf(s.name);
    auto type = out.types.find(metric);
    if (type == out.types.end()) return Error(n, s.name + " has no TYPE");
    if (type->second == "histogram" && metric == s.name) return Error(n, "a histogram sample without suffix");
    // Written as a negation so that NaN, which compares false with everything, is refused too.
    if (type->second == "counter" && !(s.value >= 0)) return Error(n, "counter " + s.name + " below 0");
    if (!seen.emplace(s.name, s.labels).second) return Error(n, "sample " + s.name + " twice");
    out.samples.push_back(std::move(s));
  }

  void CheckHistograms() {
    for (const auto& [metric, type] : out.types) {
      if (type != "histogram") continue;
      // Buckets in the order written, by their labels without le.
      std::map<Labels, std::vector<std::pair<double, double>>> buckets;
      for (const Sample& s : out.samples) {
        if (s.name != metric + "_bucket") continue;
        Labels rest = s.labels;
        auto le = rest.find("le");
        if (le == rest.end()) {
          out.errors.push_back(metric + ": a bucket without le");
          continue;
        }
        auto bound = ParseValue(le->second);
        if (!bound) {
          out.errors.push_back(metric + ": bad le " + le->second);
          continue;
        }
        // Without le, the key equals the labels of the matching _count and _sum, which are looked
        // up with it below.
        rest.erase(le);
        buckets[rest].emplace_back(*bound, s.value);
      }
      for (const auto& [labels, list] : buckets) {
        for (size_t i = 1; i < list.size(); ++i) {
          // The negated comparison refuses equal bounds and NaN as well as falling ones. Buckets
          // (1, 3) and (+Inf, 2) pass here but fail the next check, as 2 is below 3.
          if (!(list[i].first > list[i - 1].first)) out.errors.push_back(metric + ": bounds not increasing");
          if (list[i].second < list[i - 1].second) out.errors.push_back(metric + ": buckets not cumulative");
        }
        if (list.empty() || list.back().first != HUGE_VAL) {
          out.errors.push_back(metric + ": buckets do not end at +Inf");
          // With no +Inf bucket there is nothing to compare _count with.
          continue;
        }
        auto count = out.Value(metric + "_count", labels);
        if (!count || *count != list.back().second)
          out.errors.push_back(metric + ": _count is not the +Inf bucket");
        if (!out.Value(metric + "_sum", labels)) out.errors.push_back(metric + ": no _sum");
      }
    }
  }
};

}  // namespace

std::optional<double> Exposition::Value(const std::string& name, const Labels& labels) const {
  for (const Sample& s : samples)
    if (s.name == name && s.labels == labels) return s.value;
  return std::nullopt;
}

double Exposition::Sum(const std::string& name, const Labels& labels) const {
  double sum = 0;
  for (const Sample& s : samples) {
    if (s.name != name) continue;
    bool match = true;
    for (const auto& [k, v] : labels) {
      auto it = s.labels.find(k);
      // A sample may carry more labels than asked for; with no labels asked for, match stays true
      // and every sample of that name is added.
      match = match && it != s.labels.end() && it->second == v;
    }
    if (match) sum += s.value;
  }
  return sum;
}

Exposition ParseExposition(std::string_view text) {
  Exposition out;
  Reader reader{out, {}};
  if (!text.empty() && !text.ends_with('\n')) out.errors.push_back("the text does not end with a newline");
  size_t n = 0;
  while (!text.empty()) {
    // Blank lines are counted too, so the numbers in the errors fit the text.
    ++n;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the loop would read the same last line
    // forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (line.starts_with('#'))
      reader.Comment(n, line);
    else
      reader.SampleLine(n, line);
  }
  reader.CheckHistograms();
  return out;
}

}  // namespace vekt::metricstest
