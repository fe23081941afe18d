// The ids of the main dialog's controls and commands, as its template names them
// (src/resources/main_dialog.dlg names its controls by these; its generator reads this file).
#pragma once

constexpr int SetupCommandId = 1;
constexpr int CancelCommandId = 2;
constexpr int IntroControlId = 101;
constexpr int StatusControlId = 109;
constexpr int AboutCommandId = 112;
constexpr int IconControlId = 120;
constexpr int MeterControlId = 201;
