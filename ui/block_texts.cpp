/*
 * Turns a block's AFC mode and frequencies into label strings, and a count of seconds into a
 * running time, writing into fixed arrays through snprintf, which cuts and terminates what does
 * not fit.
 */
#include "ui/block_texts.h"

#include <cstdio>

namespace quillon {

namespace {

constexpr int32_t SecondsPerDay = 86400;
constexpr int32_t SecondsPerHour = 3600;

}  // namespace

void FormatBlockTexts(const BlockResult& block, BlockTexts& texts) {
  // Cleared first because a mode below Off enters neither branch that fills CorrectionText; the
  // flag then tells the caller that there is no new text.
  texts.CorrectionTextSet = false;
  if (block.AfcMode > AfcMode::Off) {
    std::snprintf(texts.TrackingText, sizeof texts.TrackingText, "%s", "\u8FFD\u5F93");
    const char* arrow = "";
    if (block.CorrectionHz < block.PreviousOffsetHz) arrow = "\u25BC";
    if (block.CorrectionHz > block.PreviousOffsetHz) arrow = "\u25B2";
    std::snprintf(texts.CorrectionText, sizeof texts.CorrectionText, "%s%4d Hz ", arrow,
                  block.CorrectionHz);
    texts.CorrectionTextSet = true;
  } else {
    std::snprintf(texts.TrackingText, sizeof texts.TrackingText, "%s", " - - - ");
  }
  texts.ManualLayout = block.AfcMode == AfcMode::Off;
  if (texts.ManualLayout) {
    std::snprintf(texts.CorrectionText, sizeof texts.CorrectionText, "%4d Hz ",
                  block.AppliedOffsetHz);
    texts.CorrectionTextSet = true;
  }
  std::snprintf(texts.QualityText, sizeof texts.QualityText, "%3d", block.QualityPercent);
  std::snprintf(texts.SignalText, sizeof texts.SignalText, "%3d", block.SignalLevel);
}

// For 200000 s: 2 days, 55 - 48 = 7 hours, and the 2000 s past the last full hour give 33 minutes
// and 20 seconds, so "2d 07:33.20".
void FormatRunningTime(int32_t s, char (&text)[64]) {
  const int32_t days = s / SecondsPerDay;
  const int32_t hours = s / SecondsPerHour - 24 * days;
  const int32_t minutes = (s - SecondsPerHour * (s / SecondsPerHour)) / 60;
  const int32_t seconds = s - SecondsPerHour * (s / SecondsPerHour) - 60 * minutes;
  std::snprintf(text, sizeof text, "%dd %02d:%02d.%02d", days, hours, minutes, seconds);
}

}  // namespace quillon
