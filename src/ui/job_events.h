// The dialog's side of JobEvents: the job's progress on the meter, the current entry on the
// status line, its questions over the dialog, the dialog's buttons and its end as the job
// needs them. The stub's events table (dialogEvents), which the stub's engine reports to, is
// filled here.
#pragma once

#include <stdint.h>

#include "../core/events.h"
#include "../platform/window.h"

extern const JobEvents dialogEvents;

extern bool meterVisible;  // the meter is the progress display of the current extraction
extern unsigned meterTimer;  // the one-shot timer deciding for the meter; 0 = none
constexpr unsigned MeterTimerId = 69;
constexpr unsigned MeterTimerMs = 10;

// The denominator of the meter's percentage: the header's total uncompressed size. Tests
// point it at a value of their own.
extern const volatile uint32_t* progressTotal;

// `bytesDone` in percent of *progressTotal, the product taken in 64 bits. A total of 0
// (nothing to extract, or a header that says so) counts as done; a total smaller than the
// output gives more than 100, held to what the meter's 16-bit position can carry.
uint16_t ProgressPercent(RunBytes bytesDone);
// The meter's new position while it is the progress display, at most once per MeterPaceMs
// (a smooth meter; the caption's file name follows at the same pace).
void ShowProgress(RunBytes bytesDone);
constexpr uint32_t MeterPaceMs = 100;
// GetTickCount when ShowProgress last moved the meter.
extern uint32_t meterMovedAt;
// "Unzipping <file name>" on the status line (control 109) while the meter is hidden.
void ShowUnzippingStatus(Engine& engine);
// A message box over the dialog with the product's caption.
int AskOverDialog(const char* text, unsigned type);
// The same for a question of the engine's walk (events' ask).
int AskForEngine(Engine& engine, const char* text, unsigned type);
// A failure of the job in a message box over the dialog, or over the top window.
void TellFailure(const char* text, unsigned type, bool overTopWindow);
// "&Setup" becomes "&Done" and clickable; clicked here when nobody can click it.
void AwaitDone();
// The status line, shown, says "Deleting temporary files"; painted before the deletion.
void ShowCleanUpStatus(unsigned slot);
// true: the meter at 0 of 100, hidden, and the timer that decides for it started (no timer:
// the meter from the start). false: the meter at 100 and hidden again, the timer killed, the
// status line empty (and still hidden if the meter had been shown).
void ShowExtracting(bool extracting);
// The dialog's WM_TIMER: the first usable tick decides between meter and status line.
plat::BOOL DecideProgressDisplay(plat::HWND dialog);
// `status` (when not null) on the status line, then the dialog's end (result 1).
void EndDialogForJob(const char* status);
// "&Setup" clickable again; in AUTO mode "Cancel" posted, which ends the dialog.
void OfferSetupAgain();
