// The main dialog's state read by the extraction engine.
#pragma once

extern bool meterVisible;  // the meter is the progress display of the current extraction

// The meter's messages (control 201 of the dialog).
enum : unsigned {
  MeterSetRange = 0x400,
  MeterGetRange = 0x401,
  MeterSetPosition = 0x402,
  MeterGetPosition = 0x403,
};
constexpr int MeterControlId = 201;
constexpr int StatusControlId = 109;
