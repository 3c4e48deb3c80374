// The station's outputs without a network: the JSON lines (what a reader of
// --json, the broker and /status get) and the figures they carry.

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/json_lines_sink.h"
#include "tools/monitor_rows.h"
#include "tools/text_sinks.h"
#include "tools/mqtt_queue.h"
#include "tools/mqtt_sink.h"
#include "tools/monitor_rows.h"
#include "tools/sync_alarm.h"

namespace quillon {
namespace {

using nlohmann::json;

// What a sink wrote to its stream, line by line.
class Captured {
 public:
  // The temporary file has no name to clean up; closing it in the destructor removes it.
  Captured() : file_(std::tmpfile()) {}
  ~Captured() { std::fclose(file_); }
  std::FILE* File() { return file_; }
  // It reads from the start each time, so the result holds everything written so far, by whichever
  // sinks share the stream. The flush and the rewind are both needed when a stream changes from
  // writing to reading.
  std::vector<std::string> Lines() {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> lines;
    std::string line;
    // The character is kept as an int so that a byte 0xFF is not taken for EOF.
    for (int ch; (ch = std::fgetc(file_)) != EOF;) {
      if (ch == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(ch);
      }
    }
    // A line counts only once its newline is written; a remainder fails the test but does not stop
    // it.
    EXPECT_TRUE(line.empty()) << "an unfinished line: " << line;
    return lines;
  }

 private:
  std::FILE* file_;
};

TEST(JsonLines, ABlockCarriesTheRowsColumnsAsNumbers) {
  // The values set here all differ, so two columns that were swapped could not compare equal.
  BlockResult row;
  row.OffsetEstimateHz = -1201;
  row.CorrectionHz = -1200;
  row.SyncCount = 2;
  row.QualityPercent = 97;
  row.SignalLevel = 83;
  row.SamplePhase = 7;
  row.SyncOffset = 426;
  row.CarrierPhase = 290;
  const char* time = "2026-12-17T14:03:09.042Z";
  Captured out;
  JsonLinesSink sink(out.File(), true, false);
  ASSERT_TRUE(sink.Block({41, time, &row, nullptr}));
  const std::vector<std::string> lines = out.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const json object = json::parse(lines[0]);

  // The tab-separated table of the same block, column by column.
  Captured table;
  // With the time leading, column 0 is the time. It is text and is compared separately, which is
  // why the loop over the columns starts at 1.
  BlockTableSink rows(table.File(), "the rows", "a file", BlockTableSink::Time::Leading);
  ASSERT_TRUE(rows.Begin());
  ASSERT_TRUE(rows.Block({41, time, &row, nullptr}));
  ASSERT_TRUE(rows.Flush());
  const std::vector<std::string> tableLines = table.Lines();
  // Begin() accounts for the header line and Block() for the one row.
  ASSERT_EQ(tableLines.size(), 2u);
  const auto split = [](const std::string& all) {
    // Starting with one empty field keeps empty columns: "a", tab, tab, "b" gives three fields,
    // the middle one empty.
    std::vector<std::string> fields(1);
    for (char ch : all) {
      if (ch == '\t') {
        fields.emplace_back();
      } else if (ch != '\n') {
        fields.back() += ch;
      }
    }
    return fields;
  };
  const std::vector<std::string> columns = split(tableLines[1]), names = split(tableLines[0]);
  ASSERT_EQ(columns.size(), names.size());
  EXPECT_EQ(object.at("type"), "block");
  EXPECT_EQ(object.at("time"), time);
  // The header names of the table serve as the JSON keys, so a column added to one output and not
  // to the other fails here or at the size check below.
  for (std::size_t i = 1; i < names.size(); ++i) {
    const std::string& name = names[i];
    ASSERT_TRUE(object.contains(name)) << name;
    EXPECT_TRUE(object.at(name).is_number_integer()) << name;
    EXPECT_EQ(std::to_string(object.at(name).get<long long>()), columns[i]) << name;
  }
  // The names already include the time, so "type" is the only key the object may have beyond them.
  EXPECT_EQ(object.size(), names.size() + 1);  // and "type"
}

TEST(JsonLines, EventFieldsStayWholeWhateverBytesTheyHold) {
  struct Case {
    std::string value;
    std::string parsed;  // what a reader gets back
  };
  // Quotes, control characters and the NUL must survive unchanged; the NUL needs the explicit
  // length of 8, or the string would end before it. The bytes FF and FE each become a U+FFFD of
  // their own, while the cut-off sequence E5 85 becomes a single one.
  const Case cases[] = {
      {"rx \"in\"", "rx \"in\""},
      {"a\tb\nc\rd\\e", "a\tb\nc\rd\\e"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"caf\xc3\xa9 \xe5\x85\xa5\xe5\x8a\x9b", "caf\xc3\xa9 \xe5\x85\xa5\xe5\x8a\x9b"},
      {"bad\xff\xfe end", "bad\xef\xbf\xbd\xef\xbf\xbd end"},
      {"cut \xe5\x85", "cut \xef\xbf\xbd"},
  };
  Captured out;
  JsonLinesSink sink(out.File(), true, false);
  for (const Case& c : cases) {
    const EventField fields[] = {{"device", c.value}, {"format", "if-left"}};
    ASSERT_TRUE(sink.Event({"2026-12-17T14:03:09.042Z", "started", fields}));
  }
  const std::vector<std::string> lines = out.Lines();
  // This also shows that a newline inside a value is escaped: written raw, it would give more
  // lines than cases.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    json object;
    ASSERT_NO_THROW(object = json::parse(lines[i])) << lines[i];
    EXPECT_EQ(object.at("type"), "event");
    EXPECT_EQ(object.at("event"), "started");
    EXPECT_EQ(object.at("device").get<std::string>(), cases[i].parsed) << lines[i];
    EXPECT_EQ(object.at("format"), "if-left");
  }
}

TEST(JsonLines, SummariesOnlyWhenAskedAndEmptyMeansAreNull) {
  IntervalSummary summary;
  // The interval begins at 1000 ms with the input silent, and the input returns at 3500 ms, which
  // gives the 2.5 s of no_input_s expected below.
  BeginInterval(summary, 1000, true);
  SetSilent(summary, false, 3500);
  Captured out;
  // Both sinks write to the same stream. The calls for a kind that a sink was not asked for still
  // return true, and the count of two lines at the end proves that they wrote nothing.
  JsonLinesSink blocksOnly(out.File(), true, false);
  ASSERT_TRUE(blocksOnly.Summary(SummaryFiguresOf(summary, 6000, "t0")));
  JsonLinesSink summaries(out.File(), false, true);
  ASSERT_TRUE(summaries.Summary(SummaryFiguresOf(summary, 6000, "t1")));
  // The two blocks have sync counts 2 and 1, so half of them have both sync words. Qualities 50
  // and 100 give a mean of 75 and a minimum of 50, and corrections 0 and -300 a mean of -150.
  BlockResult row;
  row.SyncCount = 2;
  row.QualityPercent = 50;
  AddBlock(summary, row);
  row.SyncCount = 1;
  row.QualityPercent = 100;
  row.CorrectionHz = -300;
  AddBlock(summary, row);
  ASSERT_TRUE(summaries.Summary(SummaryFiguresOf(summary, 6000, "t2")));
  ASSERT_TRUE(summaries.Block({0, "t", &row, nullptr}));  // no block lines beside summaries

  const std::vector<std::string> lines = out.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const json empty = json::parse(lines[0]);
  EXPECT_EQ(empty.at("time"), "t1");
  EXPECT_EQ(empty.at("blocks"), 0);
  EXPECT_DOUBLE_EQ(empty.at("no_input_s").get<double>(), 2.5);
  // Without blocks there is no mean or minimum; null keeps that apart from a quality that really
  // was 0.
  EXPECT_TRUE(empty.at("mean_quality").is_null());
  EXPECT_TRUE(empty.at("min_quality").is_null());
  const json full = json::parse(lines[1]);
  EXPECT_EQ(full.at("blocks"), 2);
  EXPECT_DOUBLE_EQ(full.at("both_sync_pct").get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(full.at("mean_quality").get<double>(), 75.0);
  EXPECT_EQ(full.at("min_quality"), 50);
  EXPECT_DOUBLE_EQ(full.at("mean_correction_hz").get<double>(), -150.0);
}

TEST(JsonLines, AClosedReaderIsAFailureWithItsErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The stream takes over the descriptor, so the fclose() at the end closes the write end as well.
  std::FILE* write = ::fdopen(fds[1], "w");
  ::close(fds[0]);
  // By default, writing to a pipe without a reader raises SIGPIPE and ends the whole test program.
  // Ignored, it lets the write fail with EPIPE, which the sink can report.
  std::signal(SIGPIPE, SIG_IGN);
  JsonLinesSink sink(write, true, false);
  const EventField fields[] = {{"detail", "x"}};
  // A stream on a pipe is fully buffered, so so short a line fails within this call only if the
  // sink flushes it before returning.
  EXPECT_FALSE(sink.Event({"t", "no-input", fields}));
  EXPECT_EQ(sink.FailureErrno(), EPIPE);
  std::fclose(write);
}

// The broker's queue while it is away: blocks go first, the waiting state
// (only the latest) next, events last; every drop is counted.
TEST(MqttQueue, WhenFullTheOldestBlocksGoFirstAndEventsLast) {
  using Kind = MqttQueue::Kind;
  struct Put {
    Kind kind;
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Put> puts;
    std::string kept;  // what TakeAll gives, kinds as letters: s state, e event, b block
    int64_t dropped;
  };
  // The queue holds four messages. In the second case 1, a, 2 and b fill it, and 3 pushes out 1,
  // the oldest block. In the fifth, e pushes out a, and even the block 1 pushes out b, because no
  // block or state is waiting to go instead.
  const Case cases[] = {
      {"room for all", {{Kind::Block, "1"}, {Kind::Event, "a"}, {Kind::Block, "2"}}, "e:a b:1 b:2", 0},
      {"the oldest block goes",
       {{Kind::Block, "1"}, {Kind::Event, "a"}, {Kind::Block, "2"}, {Kind::Event, "b"},
        {Kind::Block, "3"}},
       "e:a e:b b:2 b:3", 1},
      {"blocks before the state",
       {{Kind::State, "x"}, {Kind::Event, "a"}, {Kind::Block, "1"}, {Kind::Block, "2"},
        {Kind::Block, "3"}, {Kind::Block, "4"}},
       "s:x e:a b:3 b:4", 2},
      {"the state before events",
       {{Kind::State, "x"}, {Kind::Event, "a"}, {Kind::Event, "b"}, {Kind::Event, "c"},
        {Kind::Event, "d"}},
       "e:a e:b e:c e:d", 1},
      {"then the oldest event",
       {{Kind::Event, "a"}, {Kind::Event, "b"}, {Kind::Event, "c"}, {Kind::Event, "d"},
        {Kind::Event, "e"}, {Kind::Block, "1"}},
       "e:c e:d e:e b:1", 2},
      {"a newer state replaces the waiting one",
       {{Kind::State, "x"}, {Kind::State, "y"}, {Kind::Event, "a"}, {Kind::Event, "b"},
        {Kind::Event, "c"}},
       "s:y e:a e:b e:c", 0},
  };
  for (const Case& c : cases) {
    MqttQueue queue(4, 16);
    for (const Put& put : c.puts) queue.Put(put.kind, put.text);
    // A state replaced by a newer one is not counted as dropped, as the last case shows with 0.
    EXPECT_EQ(queue.Dropped(), c.dropped) << c.what;
    std::vector<MqttQueue::Message> taken;
    // Messages come out by kind, first the state, then events, then blocks, and in order of
    // arrival within a kind. Taking them leaves the queue empty.
    queue.TakeAll(taken);
    std::string kept;
    for (const MqttQueue::Message& m : taken) {
      if (!kept.empty()) kept += ' ';
      kept += m.Type == Kind::State ? "s:" : m.Type == Kind::Event ? "e:" : "b:";
      kept += m.Payload;
    }
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(queue.Size(), 0u) << c.what;
  }
}

TEST(MqttQueue, AtMostAThousandWait) {
  MqttQueue queue;  // the monitor's: 1000
  // Of 1500 blocks 1000 stay, and the other 500 have to appear in the count of drops.
  for (int i = 0; i < 1500; ++i) queue.Put(MqttQueue::Kind::Block, "{\"type\":\"block\"}");
  EXPECT_EQ(queue.Size(), 1000u);
  EXPECT_EQ(queue.Dropped(), 500);
}

TEST(MqttUrl, HostPortAndPrefix) {
  // The zeroed array and the size reduced by one keep the name terminated even if gethostname()
  // has to cut it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string defaultPrefix = std::string("quillon/") + host;
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    std::string prefix;
  };
  // Without a port the scheme decides, 1883 for mqtt and 8883 for mqtts, and without a path the
  // prefix comes from the host name. A slash at the end is dropped, and the brackets of an IPv6
  // address are not part of the host. Refused are credentials in the URL, port 0, an empty port,
  // the wildcard # in the prefix, other schemes and an empty host.
  const Case cases[] = {
      {"mqtt://broker", true, false, "broker", 1883, defaultPrefix},
      {"mqtts://broker", true, true, "broker", 8883, defaultPrefix},
      {"mqtt://10.0.0.2:1884/attic/rx/", true, false, "10.0.0.2", 1884, "attic/rx"},
      {"mqtt://[::1]:1885/a", true, false, "::1", 1885, "a"},
      {"mqtt://user:pw@broker", false, false, "", 0, ""},
      {"mqtt://broker:0", false, false, "", 0, ""},
      {"mqtt://broker:", false, false, "", 0, ""},
      {"mqtt://broker/a/#", false, false, "", 0, ""},
      {"http://broker", false, false, "", 0, ""},
      {"mqtt://", false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    MqttTarget target;
    std::string problem;
    EXPECT_EQ(ParseMqttUrl(c.url, target, problem), c.ok) << c.url << ": " << problem;
    // A refused URL must come with a reason; what the target then holds is not checked.
    if (!c.ok) {
      EXPECT_FALSE(problem.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(target.Tls, c.tls) << c.url;
    EXPECT_EQ(target.Host, c.host) << c.url;
    EXPECT_EQ(target.Port, c.port) << c.url;
    EXPECT_EQ(target.Prefix, c.prefix) << c.url;
  }
}

TEST(MqttAuth, OnlyAFileOthersCannotReadWithUserColonPassword) {
  struct Case {
    const char* text;
    mode_t mode;
    bool ok;
    const char* problem;  // part of the message
  };
  // Only the first line counts, with or without a newline, and it is split at its first colon, so
  // "s3cr:et" is a whole password. Read permission for the group is refused just as for others. An
  // empty user name is refused like a missing colon.
  const Case cases[] = {
      {"station:s3cr:et\nsecond line\n", 0600, true, ""},
      {"station:pw", 0400, true, ""},
      {"station:pw\n", 0640, false, "may be read by others (mode 0640)"},
      {"station:pw\n", 0604, false, "may be read by others (mode 0604)"},
      {"no colon\n", 0600, false, "must be user:password"},
      {":pw\n", 0600, false, "must be user:password"},
  };
  for (const Case& c : cases) {
    // mkstemp() writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/mqtt-auth-XXXXXX";
    // The file starts with mode 0600. The case's mode is set through the descriptor after the text
    // is written, so it does not depend on the umask.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    (void)!::write(fd, c.text, std::strlen(c.text));
    ::fchmod(fd, c.mode);
    ::close(fd);
    MqttTarget target;
    std::string problem;
    EXPECT_EQ(ReadMqttAuth(path, target, problem), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(target.User, "station");
      // "station:" is 8 characters long. In the first case the newline is at 15, which leaves the
      // 7 characters of "s3cr:et". Without a newline the length becomes huge, and substr() stops
      // at the end of the text.
      EXPECT_EQ(target.Password, std::string(c.text).substr(8, std::string(c.text).find('\n') - 8));
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_EQ(problem.find("pw"), std::string::npos) << "the password is never said";
    }
    ::unlink(path);
  }
}

// --alarm-no-sync 5: blocks every 200 ms (a sync count per block), gaps in the
// input written as a jump of the clock.
TEST(SyncAlarm, NoSyncOnlyWhileBlocksArriveAndSyncBackOnce) {
  struct Step {
    int64_t ms;
    int sync;
    const char* say;  // "", "no-sync" or "sync-back"
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // The end is left out, so a step with its own expectation can follow at exactly `to`: run(3000,
  // 7800, 0) ends with the block at 7600.
  const auto run = [](int64_t from, int64_t to, int sync) {
    std::vector<Step> steps;
    for (int64_t ms = from; ms < to; ms += 200) steps.push_back({ms, sync, ""});
    return steps;
  };
  const auto join = [](std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The 5 s run from the last block with a sync word, or from the first block if there was none.
  // In the third case that block is at 2800, hence "no-sync" at 7800. In the fourth it is at 800,
  // and sync returns at 5800 just in time. In the last, the jump to 30000 starts the count afresh,
  // so 34800 says nothing and 35000 does.
  const Case cases[] = {
      {"synced all along", run(0, 20000, 2)},
      {"never synced: said once, 5 s after the first block",
       join({run(1000, 6000, 0), {{6000, 0, "no-sync"}}, run(6200, 20000, 0)})},
      {"lost, said 5 s after the last sync word, back once",
       join({run(0, 3000, 2), run(3000, 7800, 0), {{7800, 0, "no-sync"}}, run(8000, 9000, 0),
             {{9000, 1, "sync-back"}}, run(9200, 12000, 2)})},
      {"a stretch a block short of 5 s says nothing",
       join({run(0, 1000, 2), run(1000, 5800, 0), run(5800, 9000, 1)})},
      {"a stop of the input does not count",
       join({run(0, 1000, 2), run(1000, 4000, 0), run(30000, 34800, 0),
             {{34800, 0, ""}, {35000, 0, "no-sync"}}})},
  };
  for (const Case& c : cases) {
    // The alarm remembers what it has said, so each case needs a new one and must feed its steps
    // in order of time.
    SyncAlarm alarm(5000);
    for (const Step& step : c.steps) {
      const SyncAlarm::Say say = alarm.Block(step.sync, step.ms);
      const std::string said = say == SyncAlarm::Say::NoSync     ? "no-sync"
                               : say == SyncAlarm::Say::SyncBack ? "sync-back"
                                                                 : "";
      EXPECT_EQ(said, step.say) << c.what << " at " << step.ms;
    }
  }
}

}  // namespace
}  // namespace quillon
