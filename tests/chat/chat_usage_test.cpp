// The usage ledger of the orvanta agent: the rows that running totals make in a real
// usage.jsonl, the submission they carry, and the totals read back from a file.
#include "chat/usage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The models argument is any JSON value and is moved into place at usage.models, so a test can
// pass totals built below or an empty object.
Json usage_event(Json models) {
  return Json{{"type", "usage_changed"}, {"usage", Json{{"models", std::move(models)}}}};
}

// The parameters are Json, not numbers, so a test can pass a negative, a fraction, a string or
// null as a counter. The cost sits one level down, at cost.total, while in a written row it is a
// plain number.
Json totals(Json input, Json output, Json cache_read, Json cache_write, Json cost) {
  return Json{{"input", input},
              {"output", output},
              {"cacheRead", cache_read},
              {"cacheWrite", cache_write},
              {"cost", Json{{"total", cost}}}};
}

// Json::parse throws on a line that isn't JSON, so this suits only files whose lines are all
// whole. A file that doesn't exist gives no rows.
std::vector<Json> rows_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<Json> rows;
  std::string line;
  while (std::getline(in, line)) rows.push_back(Json::parse(line));
  return rows;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ChatUsage : public ::testing::Test {
 protected:
  // The totals are cached in the process by path, so they are dropped here. The temporary folder
  // is still a live member at this point, which file() needs.
  void TearDown() override { usage_cache_forget_for_test(file()); }
  fs::path file() const { return usage_log_path(tmp.path(), "a1"); }
  void record(const Json& models) { usage_changed_record(tmp.path(), "a1", usage_event(models)); }
  testing::TempDir tmp;
};

// The steps share one ledger and one set of totals, so each expected row depends on the steps
// before it and their order matters.
TEST_F(ChatUsage, RowsCarryIncrementsAndTotals) {
  EXPECT_EQ(file(), tmp.path() / ".orvanta" / "agents" / "a1" / "usage.jsonl");
  struct Step {
    const char* what;
    Json models;
    // {model, input, output, cacheRead, cacheWrite, cost} of each expected row
    std::vector<std::tuple<std::string, int, int, int, int, double>> rows;
  };
  // For m-a, input 250 to 300 gives 50, and cost 0.5 to 0.4 gives 0. Input then falls to 100,
  // which restarts the whole model: output 25 to 30 is counted as 30, not 5. The next step is
  // measured from there: 120 - 100 = 20 and 0.3 - 0.1 = 0.2.
  const Step steps[] = {
      {"first use: the increments are the totals",
       Json{{"m-b", totals(10, 5, 0, 0, 0.25)}, {"m-a", totals(250, 20, 3, 1, 0.5)}},
       {{"m-a", 250, 20, 3, 1, 0.5}, {"m-b", 10, 5, 0, 0, 0.25}}},
      {"only what changed, cost falling counts 0",
       Json{{"m-a", totals(300, 25, 3, 1, 0.4)}, {"m-b", totals(10, 5, 0, 0, 0.25)}},
       {{"m-a", 50, 5, 0, 0, 0.0}}},
      {"totals that drop start again", Json{{"m-a", totals(100, 30, 3, 1, 0.1)}}, {{"m-a", 100, 30, 3, 1, 0.1}}},
      {"measured from the restarted totals", Json{{"m-a", totals(120, 30, 3, 1, 0.3)}}, {{"m-a", 20, 0, 0, 0, 0.2}}},
      {"bad counters count 0", Json{{"m-c", totals(-5, 1.5, "7", nullptr, "x")}}, {}},
      {"nothing changed", Json{{"m-a", totals(120, 30, 3, 1, 0.3)}}, {}},
  };
  std::size_t seen = 0;
  for (const auto& step : steps) {
    record(step.models);
    auto rows = rows_of(file());
    // Fatal on a mismatch, because the loop below indexes rows from seen onward.
    ASSERT_EQ(rows.size(), seen + step.rows.size()) << step.what;
    for (std::size_t i = 0; i < step.rows.size(); ++i) {
      const Json& row = rows[seen + i];
      auto [model, input, output, cache_read, cache_write, cost] = step.rows[i];
      EXPECT_EQ(row["model"], model) << step.what;
      EXPECT_EQ(row["input"], input) << step.what;
      EXPECT_EQ(row["output"], output) << step.what;
      EXPECT_EQ(row["cacheRead"], cache_read) << step.what;
      EXPECT_EQ(row["cacheWrite"], cache_write) << step.what;
      // Costs are differences of doubles, so 0.3 - 0.1 need not equal 0.2 exactly.
      EXPECT_NEAR(row["cost"].get<double>(), cost, 1e-9) << step.what;
      EXPECT_TRUE(row["submissionId"].is_null());
      EXPECT_TRUE(row["at"].is_number_unsigned());
    }
    seen = rows.size();
  }
  // Keys in ascending byte order, in the row and in its totals.
  std::string first = text_of(file()).substr(0, text_of(file()).find('\n'));
  // The value of "at" isn't fixed, so the text is checked in two parts, on either side of it.
  EXPECT_TRUE(first.starts_with("{\"at\":")) << first;
  EXPECT_NE(first.find("\"cacheRead\":3,\"cacheWrite\":1,\"cost\":0.5,\"input\":250,\"model\":\"m-a\",\"output\":20,"
                       "\"submissionId\":null,\"total\":{\"cacheRead\":3,\"cacheWrite\":1,\"cost\":0.5,\"input\":250,"
                       "\"output\":20}}"),
            std::string::npos)
      << first;
  // The totals read back are the last row of each model.
  auto read = usage_log_read(file());
  // m-c had only bad counters and never got a row, so two models remain.
  EXPECT_EQ(read.size(), 2u);
  // These come from the row's stored total, not from adding increments, which would give 250 + 50
  // + 100 + 20 = 420 for input.
  EXPECT_EQ(read["m-a"], (UsageTotals{120, 30, 3, 1, 0.3}));
  EXPECT_EQ(read["m-b"], (UsageTotals{10, 5, 0, 0, 0.25}));
}

TEST_F(ChatUsage, NothingChangedTouchesNoFile) {
  record(Json::object());
  usage_changed_record(tmp.path(), "a1", Json{{"type", "usage_changed"}, {"usage", Json{{"models", "x"}}}});
  usage_changed_record(tmp.path(), "a1", Json{{"type", "usage_changed"}});
  record(Json{{"zero", totals(0, 0, 0, 0, 0)}});
  // Checking the folder rather than the file shows that not even the directory is made when there
  // is nothing to write.
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

// Input rises by one at every record, so each call writes exactly one row and the ids line up with
// the calls.
TEST_F(ChatUsage, RowsCarryTheSubmissionOfTheLastRunStart) {
  const fs::path& dir = tmp.path();
  record(Json{{"m", totals(1, 0, 0, 0, 0)}});
  usage_submission_set(dir, "a1", Json{{"type", "run_start"}, {"inputs", Json::array({"u:1", "u:2"})}});
  record(Json{{"m", totals(2, 0, 0, 0, 0)}});
  record(Json{{"m", totals(3, 0, 0, 0, 0)}});
  usage_submission_set(dir, "a1", Json{{"type", "run_start"}, {"inputs", Json::array({Json{{"id", 7}}})}});
  record(Json{{"m", totals(4, 0, 0, 0, 0)}});
  usage_submission_set(dir, "a1", Json{{"type", "run_start"}, {"inputs", Json::array()}});
  record(Json{{"m", totals(5, 0, 0, 0, 0)}});
  usage_submission_set(dir, "a1", Json{{"type", "run_start"}, {"inputs", "u:3"}});
  record(Json{{"m", totals(6, 0, 0, 0, 0)}});
  std::vector<Json> ids;
  for (const auto& row : rows_of(file())) ids.push_back(row["submissionId"]);
  // Null before any run start, then the first input for both rows of that run. An input that isn't
  // a string is carried as its compact JSON text, and an empty or non-array inputs gives null.
  EXPECT_EQ(ids, (std::vector<Json>{nullptr, "u:1", "u:1", "{\"id\":7}", nullptr, nullptr}));
}

TEST_F(ChatUsage, TotalsAreRebuiltFromWhatCanBeRead) {
  fs::create_directories(file().parent_path());
  std::string good_a = R"({"model":"a","total":{"input":5,"output":6,"cacheRead":7,"cacheWrite":8,"cost":0.5}})";
  // Only input is usable here: the negative, the fraction, the absent cacheWrite and the text cost
  // each read as 0, without losing the row.
  std::string good_b = R"({"model":"b","total":{"input":1,"output":-1,"cacheRead":1.5,"cost":"x"}})";
  std::string later_a = R"({"model":"a","total":{"input":9,"output":9,"cacheRead":9,"cacheWrite":9,"cost":1}})";
  {
    std::ofstream out(file(), std::ios::binary);
    out << good_a << "\r\n"
        << "not json\n"
        << R"({"model":7,"total":{"input":1}})"
        << "\n"
        << good_b << "\n"
        << later_a << "\n"
        << R"({"model":"a","total":{"input":100)";  // cut off
  }
  auto read = usage_log_read(file());
  // The last readable row wins: 9, not 5 + 9, and the cut-off line with 100 is passed over.
  EXPECT_EQ(read["a"], (UsageTotals{9, 9, 9, 9, 1.0}));
  EXPECT_EQ(read["b"], (UsageTotals{1, 0, 0, 0, 0}));
  EXPECT_EQ(read.size(), 2u);

  // A line that isn't UTF-8 ends the reading.
  {
    // Opening without append mode empties the file, so the earlier rows are gone.
    std::ofstream out(file(), std::ios::binary);
    out << good_a << "\n"
        << "{\"model\":\"\xff\"}\n"
        << later_a << "\n";
  }
  // Still the first row's totals, since later_a stands after the unreadable line and isn't
  // reached.
  EXPECT_EQ(usage_log_read(file())["a"], (UsageTotals{5, 6, 7, 8, 0.5}));
  EXPECT_TRUE(usage_log_read(tmp.path() / "missing.jsonl").empty());

  // The accounting continues from the file's totals: the next row is measured from them.
  usage_cache_forget_for_test(file());
  // With the cache dropped, the base is good_a from the file: 6 - 5 = 1 input, 6 - 6 = 0 output,
  // 0.75 - 0.5 = 0.25 cost.
  record(Json{{"a", totals(6, 6, 7, 8, 0.75)}});
  // The file still holds the unreadable line; the new row is appended after it.
  std::ifstream in(file(), std::ios::binary);
  // Only the last line is parsed, because rows_of would throw on the line that isn't UTF-8.
  std::string last, line;
  while (std::getline(in, line)) last = line;
  Json row = Json::parse(last);
  EXPECT_EQ(row["input"], 1);
  EXPECT_EQ(row["output"], 0);
  EXPECT_NEAR(row["cost"].get<double>(), 0.25, 1e-9);
}

TEST_F(ChatUsage, AFailedAppendKeepsTheNewTotals) {
  // The agent's folder is a file: the append fails, the next change is measured from the new totals.
  fs::create_directories(tmp.path() / ".orvanta" / "agents");
  // The temporary stream closes at the end of this statement, so the blocking file is in place
  // before the record.
  std::ofstream(tmp.path() / ".orvanta" / "agents" / "a1") << "x";
  ::testing::internal::CaptureStderr();
  record(Json{{"m", totals(10, 0, 0, 0, 0)}});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("usage: could not append to " + file().string() + ": ")) << err;
  // The path must be free again so that the agent's folder can be made there.
  fs::remove(tmp.path() / ".orvanta" / "agents" / "a1");
  record(Json{{"m", totals(15, 0, 0, 0, 0)}});
  auto rows = rows_of(file());
  // The row that failed isn't written later: only the second change is in the file, as 15 - 10 =
  // 5.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["input"], 5);
}

}  // namespace
}  // namespace orvanta
