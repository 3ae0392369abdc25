// events.h - event nodes and their time-ordered lists, and the search that locates the
// zero crossings of a model's state events.
//
// Every list element is a nine-word linked record of table zone 10, named by its record
// number. The integration, time-event and state-event lists share the node layout; the
// meaning of words 1-4 and 9 depends on the list. Time events are serviced by the run
// driver (RunDriver::serviceTimeEvent), state events tested after each step
// (RunDriver::testStateEvents); both live in events.cpp.
#ifndef TORV_ENGINE_EVENTS_H
#define TORV_ENGINE_EVENTS_H

#include <cstdint>

#include "runtime/table_space.h"

namespace torv {

// Word numbers of an event node.
enum EventNodeWord : int {
  kNodeEventBlock = 1,  // state event: the integration block it belongs to
  kNodeStatus = 2,      // state event: negative = newly declared, 1 = initialised
  kNodeFlag = 3,        // time event: flag variable (reference); state event: suppressed
  kNodeField4 = 4,      // integration: work record; time event: repeat; state event: record
  kNodeTime = 5,        // words 5-6: time reached, due time, or the expression value
  kNodePrevious = 7,
  kNodeNext = 8,
  kNodeBlock = 9,  // block number, block to service, or service block
};

// Repeat field of a time event: 1 runs once, anything else is periodic.
constexpr std::int32_t kSingleShot = 1;
// Block field of a time event the model itself scheduled: at its time the derivative routine
// of the block being integrated runs as an event service (RunDriver::servicingEvent).
constexpr std::int32_t kModelEventBlock = -2;

// Takes a node from the free list or nine new words; every word starts at 0.
std::int32_t allocateNode(TableSpace& tables);
// Returns a node to the free list.
void releaseNode(TableSpace& tables, std::int32_t node);
// The real in words 5-6.
double nodeTime(const TableSpace& tables, std::int32_t node);
void setNodeTime(TableSpace& tables, std::int32_t node, double value);
// Takes a node out of its list, mending both neighbours and the head.
void unlinkNode(TableSpace& tables, std::int32_t& head, std::int32_t node);
// Inserts before the first node with a greater time, so that equal times are served
// first in, first out.
void insertByTime(TableSpace& tables, std::int32_t& head, std::int32_t node);
// Puts a node at the end of a list (declaration order).
void appendNode(TableSpace& tables, std::int32_t& head, std::int32_t node);
// Releases every node of a list and empties it.
void clearList(TableSpace& tables, std::int32_t& head);
// The last node of a list, 0 when it is empty.
std::int32_t listTail(const TableSpace& tables, std::int32_t head);
// Counts the nodes of a list.
int listLength(const TableSpace& tables, std::int32_t head);
// A new time event due at `time` for `block` (0 = output point), inserted in time order.
std::int32_t scheduleTimeEvent(TableSpace& tables, std::int32_t& head, double time,
                               std::int32_t block, std::int32_t flagVariable = 0,
                               std::int32_t repeat = 0);

// ---- the zero-crossing search of one state event ----

// Words of a state-event record (a heap block; reals take two words).
enum StateEventRecordWord : int {
  kEventStartValue = 1,  // value and time at the start of the step
  kEventStartTime = 3,
  kEventPresentValue = 5,  // value and time after the step
  kEventPresentTime = 7,
  kEventBracketValue = 9,  // the bracketing end of the root search (c, fc)
  kEventBracketTime = 11,
  kEventSearchStep = 13,    // d
  kEventPreviousStep = 15,  // e
  kEventPriorTime = 17,     // a, fa
  kEventPriorValue = 19,
  kEventBestTime = 21,  // b, fb
  kEventBestValue = 23,
  kEventProposal = 25,  // the next trial time
  kEventPhase = 27,     // 0 no crossing known, 1 searching, 2 confirming the crossing
  kEventServiceBlock = 28,
  kEventNumber = 29,  // the number the model declared it by
  kEventRecordWords = 29,
};

enum class CrossingResult {
  None,      // the expression kept its sign over the step
  Proposed,  // try again at the proposed time
  Located,   // the present point is the crossing
  Vanished,  // the crossing seen before is not there any more; taken as located
};

// Advances the search of one event by the point (time, value) just reached.
// The search is Brent's zeroin in reverse-communication form over the values kept in
// the record; `tolerance` is the time tolerance. On Proposed, *proposal is the next
// trial time.
CrossingResult advanceCrossingSearch(TableSpace& tables, std::int32_t record, double time,
                                     double value, float tolerance, double* proposal);
// Starts the next step of an event from the point just reached.
void restartCrossingSearch(TableSpace& tables, std::int32_t record, double time, double value);

}  // namespace torv

#endif
