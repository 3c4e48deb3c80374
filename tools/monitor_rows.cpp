/*
 * Turns raw values into what the outputs print: escaped names, UTC time stamps, the figures of an
 * interval and the fields of input events. An interval starts with BeginInterval, gathers sums
 * through AddBlock and silence through SetSilent, and is read by SummaryFiguresOf, which divides
 * the sums and leaves the summary unchanged. Nothing here locks, so callers that share a summary
 * between threads must guard it.
 */
#include "tools/monitor_rows.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace quillon {

void AppendEscapedEventText(std::string& to, std::string_view text) {
  for (const char ch : text) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative, pass the
    // < 0x20 test and be escaped.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      to += "\\\\";
    } else if (ch == '\t') {
      to += "\\t";
    } else if (ch == '\n') {
      to += "\\n";
    } else if (ch == '\r') {
      to += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Room for the backslash, the x, two digits and the terminator: byte 0x1B gives \x1B.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      to += hex;
    } else {
      to += ch;
    }
  }
}

std::string EscapeEventText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  AppendEscapedEventText(escaped, text);
  return escaped;
}

void FormatUtcTime(std::chrono::system_clock::time_point time, char* text, std::size_t size) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  // Whole seconds rounded down, also before 1970.
  const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  // From 0 to 999 even before 1970: at -1 ms the seconds are -1, and -1 + 1000 gives 999.
  const int millis = static_cast<int>(ms - seconds * 1000);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  std::snprintf(text, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                millis);
}

void BeginInterval(IntervalSummary& summary, int64_t nowMs, bool silent) {
  summary = IntervalSummary{};
  summary.StartMs = nowMs;
  // A stretch without input that crosses the border goes on from nowMs here; its earlier part
  // belongs to the interval before.
  summary.SilentSinceMs = silent ? nowMs : -1;
}

void AddBlock(IntervalSummary& summary, const BlockResult& row) {
  // The first block sets the lowest quality, since the starting 0 would otherwise stay the lowest;
  // so this runs before the count goes up.
  summary.LowestQuality =
      summary.Blocks == 0 ? row.QualityPercent : std::min(summary.LowestQuality, row.QualityPercent);
  ++summary.Blocks;
  if (row.SyncCount == 2) ++summary.BothSyncWords;
  summary.QualitySum += row.QualityPercent;
  summary.LevelSum += row.SignalLevel;
  summary.OffsetEstimateSum += row.OffsetEstimateHz;
  summary.CorrectionSum += row.CorrectionHz;
}

void SetSilent(IntervalSummary& summary, bool silent, int64_t nowMs) {
  // Only a change acts: a repeated true keeps the first start. Silence from 4000 to 6500 adds 2500
  // to SilentMs.
  if (silent && summary.SilentSinceMs < 0) {
    summary.SilentSinceMs = std::max(nowMs, summary.StartMs);
  } else if (!silent && summary.SilentSinceMs >= 0) {
    summary.SilentMs += std::max<int64_t>(0, nowMs - summary.SilentSinceMs);
    summary.SilentSinceMs = -1;
  }
}

SummaryFigures SummaryFiguresOf(const IntervalSummary& summary, int64_t nowMs, const char* time) {
  SummaryFigures figures;
  figures.Time = time;
  figures.Blocks = summary.Blocks;
  int64_t silentMs = summary.SilentMs;
  if (summary.SilentSinceMs >= 0) silentMs += std::max<int64_t>(0, nowMs - summary.SilentSinceMs);
  figures.SilentSeconds = static_cast<double>(silentMs) / 1000.0;
  // Avoids a division by zero; an interval without blocks still reports its silent seconds.
  if (summary.Blocks == 0) return figures;
  const double blocks = static_cast<double>(summary.Blocks);
  figures.BothSyncPercent = 100.0 * static_cast<double>(summary.BothSyncWords) / blocks;
  figures.MeanQuality = static_cast<double>(summary.QualitySum) / blocks;
  figures.LowestQuality = summary.LowestQuality;
  figures.MeanLevel = static_cast<double>(summary.LevelSum) / blocks;
  figures.MeanOffsetEstimateHz = static_cast<double>(summary.OffsetEstimateSum) / blocks;
  figures.MeanCorrectionHz = static_cast<double>(summary.CorrectionSum) / blocks;
  return figures;
}

int InputReportFields(const InputReport& report, const char* formatName, std::string_view wanted,
                      EventField (&fields)[2]) {
  const std::string_view detail = report.Detail;
  switch (report.Event) {
    case InputEvent::Started:
      fields[0] = {"device", detail};
      fields[1] = {"format", formatName};
      return 2;
    case InputEvent::Waiting: {
      const bool anyInput = wanted.empty() || wanted == DefaultInputDeviceName;
      fields[0] = {"wanted", anyInput ? std::string_view("a real input") : wanted};
      fields[1] = {"inputs", detail, true};
      return 2;
    }
    case InputEvent::Rate:
      // A detail of "slow", a tab and "87" gives state slow and percent 87; without a tab it falls
      // to the plain detail below.
      if (const std::size_t tab = detail.find('\t'); tab != std::string_view::npos) {
        fields[0] = {"state", detail.substr(0, tab)};
        fields[1] = {"percent", detail.substr(tab + 1)};
        return 2;
      }
      break;
    default:
      break;
  }
  if (detail.empty()) return 0;
  fields[0] = {"detail", detail};
  return 1;
}

}  // namespace quillon
