// The crew: worker engines (members), each on a thread of its own, that do whole tasks the
// engine that leads them (the walk's) hands out one at a time, numbered in the order handed
// out. The lead reads the archive, makes every folder and file and asks every question; a
// member only decodes, writes and checks its entry, so that what a person sees stays what one
// engine shows:
//  - failures: a member's failure (Fail) is kept with its task's number, never shown. The
//    first failure in the order of the tasks is what the lead shows, once every task in front
//    of it has ended (CrewFailure); a task numbered behind a failure stops before its next
//    write, so nothing is written behind a failure once it is known.
//  - progress and cancellation: members count the bytes they write into the crew's total;
//    the lead shows it and polls the person's input in its waits, and a cancel or an end
//    request stops every member before its next write (HaltCrew).
// Memory: each member owns its engine (its window and data blocks); the crew holds pointers.
#pragma once

#include <stdint.h>

#include "../platform/limits.h"
#include "../platform/platform.h"
#include "engine.h"

enum : uint32_t { CrewIdle = 0, CrewBusy = 1, CrewQuit = 2 };
constexpr uint32_t NoCrewTask = 0xFFFFFFFFu;

struct Crew {
  unsigned size;  // members started
  Engine* members[CrewMost];
  plat::ThreadHandle threads[CrewMost];
  // One task, whole, on the member's engine; the lead may change it while every member is
  // idle (the walk's entries, then the clean-up's folders).
  void (*work)(Engine& member);
  // Bumped by every member that ends a task: the word the lead waits on, asleep while
  // leadSleeping is set.
  volatile uint32_t finished;
  volatile uint32_t leadSleeping;
  // Tasks numbered above it stop before their next write (NoCrewTask: none).
  volatile uint32_t stopAbove;
  uint32_t nextTask;             // the number of the next task handed out
  volatile uint64_t bytesDone;   // what the members wrote, counted as the data path counts
};

// Starts up to `count` (at most CrewMost) members on the engines given, each already set up
// to do `work` (blocks, package handle, events), led by `lead`. Returns how many started; a
// crew of none leaves the lead alone (lead.crew null).
unsigned StartCrew(Crew& crew, Engine& lead, Engine* const* members, unsigned count, void (*work)(Engine&));
// Tells every member to end, waits for their threads and leaves the lead alone. Every member
// is idle (AwaitCrew or HaltCrew came first).
void EndCrew(Engine& lead);

// The lead's: a member that is idle, waiting (progress shown, input polled) while none is. A
// failure of an earlier task is shown first (Fail: the first in order), and a cancel halts
// the crew and unwinds the lead with code 2.
Engine& IdleMember(Engine& lead);
// Hands the member its task (its engine set up by the lead) with the next number.
void HandOut(Engine& lead, Engine& member);
// IdleMember and AwaitCrew for work that nobody cancels and that does not fail (the
// clean-up's): nothing is shown or polled while they wait.
Engine& IdleMemberQuietly(Engine& lead);
void AwaitCrewQuietly(Engine& lead);
// Waits until every member is idle, as IdleMember waits; a failure of any task is then shown.
void AwaitCrew(Engine& lead);
// Waits, as IdleMember waits, until no member that is busy is one that `holds` (such as one
// that writes the file the lead is about to make).
void AwaitMembers(Engine& lead, bool (*holds)(Engine& lead, Engine& member));
// Stops every member before its next write and waits until all are idle; failures of their
// tasks are dropped. After any unwind of the lead, before the files are touched again.
void HaltCrew(Engine& lead);
// CrewFailure, Fail's part for an engine of a crew, is declared with the engine (engine.h).
// The data path's, before a member writes a block: unwinds the member when its task is to
// stop, and counts the block's bytes into the crew's total.
void MemberWrites(Engine& member, uint32_t bytes);
