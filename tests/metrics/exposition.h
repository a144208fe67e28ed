// For the tests only: a strict reader of the metrics text exposition (version 0.0.4) that checks
// what a scraper relies on: every sample belongs to a metric with a # TYPE line given before it,
// names and label names are valid, label values and help texts use only the format's escapes, no
// sample repeats, counters are not negative, and every histogram's buckets are cumulative, end at
// le="+Inf" and agree with its _count.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vekt::metricstest {

using Labels = std::map<std::string, std::string>;

struct Sample {
  std::string name;
  Labels labels;
  double value = 0;
};

struct Exposition {
  std::map<std::string, std::string> types;  // metric -> counter, gauge, histogram, ...
  std::map<std::string, std::string> help;   // metric -> its help text, unescaped
  std::vector<Sample> samples;
  std::vector<std::string> errors;  // empty: the text is valid

  // The sample named `name` with exactly `labels`.
  std::optional<double> Value(const std::string& name, const Labels& labels = {}) const;
  // The sum of the samples named `name` whose labels include `labels` (0 when there are none).
  double Sum(const std::string& name, const Labels& labels = {}) const;
};

Exposition ParseExposition(std::string_view text);

}  // namespace vekt::metricstest
