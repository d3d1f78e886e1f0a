// Counts the costly steps a request takes on its own thread: database leases and write
// transactions, password hashes and mail handed to the outbox. Lets a test compare the work of
// two requests by its shape rather than by its time.
#pragma once

namespace orvanta::backend {

struct WorkCount {
  int db_reads = 0;
  int db_writes = 0;
  int hashes = 0;
  int mails = 0;
  bool operator==(const WorkCount&) const = default;
};

// While alive, the calling thread's steps are counted into `count`.
class WorkCounting {
 public:
  explicit WorkCounting(WorkCount& count);
  ~WorkCounting();
  WorkCounting(const WorkCounting&) = delete;

 private:
  WorkCount* previous;
};

// Counts one step of the calling thread, when it is being counted.
void work_note(int WorkCount::*field);

}  // namespace orvanta::backend
