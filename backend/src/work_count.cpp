/*
 * Points each thread at its current counter; nested scopes restore the previous one, so they must
 * end in reverse order.
 */
#include "work_count.h"

namespace orvanta::backend {

namespace {
thread_local WorkCount* current = nullptr;
}

WorkCounting::WorkCounting(WorkCount& count) : previous(current) { current = &count; }
WorkCounting::~WorkCounting() { current = previous; }

void work_note(int WorkCount::*field) {
  if (current) ++(current->*field);
}

}  // namespace orvanta::backend
