// The crew's threads, its hand-over of tasks and its first-failure rule.
#include "crew.h"

#include "abort_frame.h"
#include "events.h"
#include "../platform/fileio.h"

namespace {

// Memory order: a member's task (its engine, set by the lead) is published by the release
// store of CrewBusy and read behind the member's acquire load; its results (files closed,
// crewFailure) by the release store of CrewIdle and read behind the lead's acquire load.
uint32_t StateOf(Engine& member) { return __atomic_load_n(&member.crewState, __ATOMIC_ACQUIRE); }

// A wait for *word to leave `seen`, at most timeoutMs (0: no bound): a short spin first, since
// a lead that hands out small entries keeps its members busy within microseconds, then asleep
// with *sleeping set, so that the other side wakes it (Rouse) and otherwise makes no system
// call. Both sides store their word and then load the other's in one total order (seq_cst):
// either the sleeper sees the new word, or the waker sees that it sleeps; the futex itself
// compares the word once more.
void Doze(volatile uint32_t* word, uint32_t seen, volatile uint32_t* sleeping, unsigned timeoutMs) {
  for (unsigned spin = 0; spin < CrewSpins; ++spin) {
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  __atomic_store_n(sleeping, 1u, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(word, __ATOMIC_SEQ_CST) == seen) plat::WaitOnWord(word, seen, timeoutMs);
  __atomic_store_n(sleeping, 0u, __ATOMIC_RELAXED);
}

// Wakes whoever Dozes on `word`, which the caller has just stored (seq_cst).
void Rouse(volatile uint32_t* word, volatile uint32_t* sleeping) {
  if (__atomic_load_n(sleeping, __ATOMIC_SEQ_CST)) plat::WakeWaiters(word);
}

// The lead's wait for a member to end a task (*finished to move on from `seen`).
void LeadDozes(Crew& crew, uint32_t seen) { Doze(&crew.finished, seen, &crew.leadSleeping, CrewPollMs); }

void* MemberMain(void* argument) {
  Engine& m = *static_cast<Engine*>(argument);
  Crew& crew = *m.crew;
  for (;;) {
    uint32_t state;
    while ((state = StateOf(m)) == CrewIdle) Doze(&m.crewState, CrewIdle, &m.crewSleeping, 0);
    if (state == CrewQuit) return nullptr;
    // Nothing with a destructor on this frame; Catch's result is only tested.
    if (Catch(m.AbortFrame) == 0) crew.work(m);
    if (m.outputHandle != 0) {  // an unwind in the middle of the task
      FsClose(m.outputHandle);
      m.outputHandle = 0;
    }
    __atomic_store_n(&m.crewState, CrewIdle, __ATOMIC_RELEASE);
    __atomic_fetch_add(&crew.finished, 1u, __ATOMIC_SEQ_CST);
    Rouse(&crew.finished, &crew.leadSleeping);
  }
}

void StopAbove(Crew& crew, uint32_t task) {
  uint32_t now = __atomic_load_n(&crew.stopAbove, __ATOMIC_RELAXED);
  while (task < now && !__atomic_compare_exchange_n(&crew.stopAbove, &now, task, false, __ATOMIC_RELAXED,
                                                   __ATOMIC_RELAXED)) {
  }
}

// One wait of the lead: until a member ends a task or CrewPollMs pass (a signal cuts it
// short). Then the crew's progress is shown and the person's input polled: a cancel, or an
// end request, halts the crew and unwinds the lead.
void LeadWaits(Engine& lead, uint32_t seen) {
  Crew& crew = *lead.crew;
  LeadDozes(crew, seen);
  RunBytes done = lead.dataPath.bytesDone + __atomic_load_n(&crew.bytesDone, __ATOMIC_RELAXED);
  if (done >= lead.dataPath.progressMark + MeterUpdateStep) {
    lead.dataPath.progressMark = done;
    EventsOf(lead).progress(done);
  }
  if (EventsOf(lead).pollForCancel()) {
    HaltCrew(lead);
    Unwind(lead, 2);
  }
}

// What the lead waits for: a member idle, or no busy member that `holds` (null: any).
enum WaitGoal { AnyIdle, NoneHolds, Settled };

// The lead's waits, in one loop. A failure of a task seen on the way is shown (Fail, which
// settles the crew first), except while settling: then the tasks behind the first failure
// are stopped. Returns the idle member (AnyIdle), or the member whose task failed first in
// the order handed out (Settled; null when none did).
Engine* LeadWaitsFor(Engine& lead, WaitGoal goal, bool (*holds)(Engine& lead, Engine& member), bool quiet = false) {
  Crew& crew = *lead.crew;
  for (;;) {
    uint32_t seen = __atomic_load_n(&crew.finished, __ATOMIC_ACQUIRE);
    Engine* idle = nullptr;
    Engine* first = nullptr;
    bool waitsOn = false;
    for (unsigned i = 0; i < crew.size; ++i) {
      Engine* m = crew.members[i];
      if (StateOf(*m) == CrewIdle) {
        if (!idle) idle = m;
        if (m->crewFailure && (!first || m->crewTask < first->crewTask)) first = m;
      } else if (!holds || holds(lead, *m)) {
        waitsOn = true;
      }
    }
    if (first) {
      if (goal != Settled) Fail(lead, nullptr);  // shows the first failure; never returns
      StopAbove(crew, first->crewTask);
    }
    if (goal == AnyIdle ? idle != nullptr : !waitsOn) return goal == AnyIdle ? idle : first;
    if (quiet)
      LeadDozes(crew, seen);
    else
      LeadWaits(lead, seen);
  }
}

// The members' failures dropped and nothing stopped, once every member is idle.
void ClearFailures(Crew& crew) {
  for (unsigned i = 0; i < crew.size; ++i) crew.members[i]->crewFailure = nullptr;
  crew.stopAbove = NoCrewTask;
}

}  // namespace

unsigned StartCrew(Crew& crew, Engine& lead, Engine* const* members, unsigned count, void (*work)(Engine&)) {
  crew.size = 0;
  crew.work = work;
  crew.finished = 0;
  crew.leadSleeping = 0;
  crew.stopAbove = NoCrewTask;
  crew.nextTask = 0;
  crew.bytesDone = 0;
  if (!plat::CrewThreads) return 0;
  if (count > CrewMost) count = CrewMost;
  for (unsigned i = 0; i < count; ++i) {
    Engine& m = *members[i];
    m.crew = &crew;
    m.crewMember = true;
    m.crewState = CrewIdle;
    m.crewSleeping = 0;
    m.crewFailure = nullptr;
    if (!plat::StartThread(MemberMain, &m, &crew.threads[crew.size])) break;
    crew.members[crew.size++] = &m;
  }
  lead.crew = crew.size ? &crew : nullptr;
  return crew.size;
}

void EndCrew(Engine& lead) {
  Crew* crew = lead.crew;
  if (!plat::CrewThreads || !crew) return;
  for (unsigned i = 0; i < crew->size; ++i) {
    Engine& m = *crew->members[i];
    __atomic_store_n(&m.crewState, CrewQuit, __ATOMIC_RELEASE);
    plat::WakeWaiters(&m.crewState);
    plat::JoinThread(crew->threads[i]);
  }
  crew->size = 0;
  lead.crew = nullptr;
}

Engine& IdleMember(Engine& lead) { return *LeadWaitsFor(lead, AnyIdle, nullptr); }

void HandOut(Engine& lead, Engine& member) {
  Crew& crew = *lead.crew;
  member.crewTask = crew.nextTask++;
  member.crewFailure = nullptr;
  __atomic_store_n(&member.crewState, CrewBusy, __ATOMIC_SEQ_CST);
  Rouse(&member.crewState, &member.crewSleeping);
}

Engine& IdleMemberQuietly(Engine& lead) { return *LeadWaitsFor(lead, AnyIdle, nullptr, true); }

void AwaitCrewQuietly(Engine& lead) { LeadWaitsFor(lead, NoneHolds, nullptr, true); }

void AwaitCrew(Engine& lead) { LeadWaitsFor(lead, NoneHolds, nullptr); }

void AwaitMembers(Engine& lead, bool (*holds)(Engine& lead, Engine& member)) { LeadWaitsFor(lead, NoneHolds, holds); }

void HaltCrew(Engine& lead) {
  Crew& crew = *lead.crew;
  StopAbove(crew, 0);
  // Only the members' own ends are waited for: no input is polled and nothing is shown.
  for (;;) {
    uint32_t seen = __atomic_load_n(&crew.finished, __ATOMIC_ACQUIRE);
    unsigned busy = 0;
    for (unsigned i = 0; i < crew.size; ++i) busy += StateOf(*crew.members[i]) != CrewIdle;
    if (busy == 0) break;
    LeadDozes(crew, seen);
  }
  ClearFailures(crew);
}

const char* CrewFailure(Engine& engine, const char* text) {
  Crew& crew = *engine.crew;
  if (engine.crewMember) {
    engine.crewFailure = text;
    StopAbove(crew, engine.crewTask);
    Unwind(engine, 2);
  }
  // Every task handed out lies in front of the lead's failure: those behind the first failure
  // among them stop, the others end on their own.
  if (Engine* first = LeadWaitsFor(engine, Settled, nullptr)) text = first->crewFailure;
  ClearFailures(crew);
  return text;
}

void MemberWrites(Engine& member, uint32_t bytes) {
  Crew& crew = *member.crew;
  if (member.crewTask > __atomic_load_n(&crew.stopAbove, __ATOMIC_RELAXED)) Unwind(member, 2);
  __atomic_fetch_add(&crew.bytesDone, bytes, __ATOMIC_RELAXED);
}
