// The text exposition as rendered: escaping of label values and help texts, the histogram's lines,
// and the test reader's own checks (a reader that passes anything would prove nothing).
#include <gtest/gtest.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <string>

#include "common/metrics.h"
#include "exposition.h"

namespace vekt::metricstest {
namespace {

// Checks the rendered text in two ways: as exact lines, through HasLine, and by reading it back
// with ParseExposition. The first two tests fill a prometheus registry and render it with
// metrics::RenderText; the last one feeds handwritten texts straight to the reader. HasLine puts a
// newline before the text and around the wanted line, so only a whole line matches, the first one
// included, and a last line without its newline does not.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsText, EscapesLabelValuesAndHelpTexts) {
  prometheus::Registry registry;
  // Holds the three characters that a label value must escape: a quote, a backslash and a newline.
  const std::string tricky = "a \"quoted\" C:\\path\nand a second line";
  prometheus::BuildCounter()
      .Name("vekt_test_events_total")
      .Help("Events\\counted\nacross two lines")
      .Register(registry)
      .Add({{"cause", tricky}})
      .Increment(3);
  const std::string text = metrics::RenderText(registry);

  EXPECT_TRUE(HasLine(text, R"(# HELP vekt_test_events_total Events\\counted\nacross two lines)")) << text;
  EXPECT_TRUE(HasLine(text, "# TYPE vekt_test_events_total counter")) << text;
  EXPECT_TRUE(HasLine(text, R"(vekt_test_events_total{cause="a \"quoted\" C:\\path\nand a second line"} 3)"))
      << text;
  // Read back, the value is the original text.
  const Exposition e = ParseExposition(text);
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(e.errors.empty()) << e.errors.front();
  EXPECT_EQ(e.Value("vekt_test_events_total", {{"cause", tricky}}), 3);
  EXPECT_EQ(e.help.at("vekt_test_events_total"), "Events\\counted\nacross two lines");
}

TEST(MetricsText, HistogramBucketsAreCumulativeAndEndAtInfinity) {
  prometheus::Registry registry;
  auto& h = prometheus::BuildHistogram()
                .Name("vekt_test_wait_seconds")
                .Help("Waits.")
                .Register(registry)
                .Add({{"endpoint", "x"}}, metrics::ExponentialBuckets(0.1, 10, 2));  // 0.1, 1
  // Two values are at most 0.1, four are at most 1 and all five are below +Inf, which gives the
  // cumulative counts 2, 4 and 5 expected below.
  for (double v : {0.05, 0.1, 0.5, 0.5, 5.0}) h.Observe(v);
  const std::string text = metrics::RenderText(registry);

  EXPECT_TRUE(HasLine(text, "# TYPE vekt_test_wait_seconds histogram")) << text;
  // A value on a bound counts in that bound's bucket (le: less or equal).
  EXPECT_TRUE(HasLine(text, R"(vekt_test_wait_seconds_bucket{endpoint="x",le="0.1"} 2)")) << text;
  EXPECT_TRUE(HasLine(text, R"(vekt_test_wait_seconds_bucket{endpoint="x",le="1"} 4)")) << text;
  EXPECT_TRUE(HasLine(text, R"(vekt_test_wait_seconds_bucket{endpoint="x",le="+Inf"} 5)")) << text;
  EXPECT_TRUE(HasLine(text, R"(vekt_test_wait_seconds_count{endpoint="x"} 5)")) << text;
  const Exposition e = ParseExposition(text);
  EXPECT_TRUE(e.errors.empty()) << e.errors.front();
  // 0.05 + 0.1 + 0.5 + 0.5 + 5.0 = 6.15.
  EXPECT_DOUBLE_EQ(*e.Value("vekt_test_wait_seconds_sum", {{"endpoint", "x"}}), 6.15);
  // The buckets come in increasing order: le="0.1" before le="1" before le="+Inf".
  EXPECT_LT(text.find("le=\"0.1\""), text.find("le=\"1\""));
  EXPECT_LT(text.find("le=\"1\""), text.find("le=\"+Inf\""));
}

TEST(MetricsText, TheReaderRefusesWhatAScraperCouldNotUse) {
  const std::string histogramType = "# TYPE h histogram\n";
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"a sample without TYPE", "vekt_x_total 1\n"},
      {"TYPE after the sample", "vekt_x 1\n# TYPE vekt_x gauge\n"},
      {"a bad escape", "# TYPE g gauge\ng{a=\"\\t\"} 1\n"},
      {"an unquoted label", "# TYPE g gauge\ng{a=b} 1\n"},
      {"a repeated sample", "# TYPE g gauge\ng 1\ng 2\n"},
      {"a negative counter", "# TYPE c_total counter\nc_total -1\n"},
      {"buckets that shrink",
       histogramType + "h_bucket{le=\"1\"} 3\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 2\n"},
      {"no +Inf bucket", histogramType + "h_bucket{le=\"1\"} 3\nh_sum 1\nh_count 3\n"},
      {"a _count unlike +Inf", histogramType + "h_bucket{le=\"+Inf\"} 3\nh_sum 1\nh_count 4\n"},
      {"no _sum", histogramType + "h_bucket{le=\"+Inf\"} 3\nh_count 3\n"},
      {"no final newline", "# TYPE g gauge\ng 1"},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseExposition(c.text).errors.empty()) << c.why;
  // The counterpart to the cases above: a well-formed histogram, with buckets 1 and 3 and a _count
  // of 3, must pass, so a reader that refused everything would fail here.
  const Exposition good = ParseExposition(
      histogramType + "h_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 3\nh_sum 1.5\nh_count 3\n");
  EXPECT_TRUE(good.errors.empty()) << good.errors.front();
}

}  // namespace
}  // namespace vekt::metricstest
