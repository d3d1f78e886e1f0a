/*
 * Runs bodies on named threads and owns each thread until it is joined. A group and its threads
 * share one state, so a thread that outlasts its group still finds the mutex and names it uses.
 * Spawning adds a member and starts a thread, which marks itself ended when its body is done;
 * later spawns and joins take ended members out under the mutex and join them after releasing it.
 * The group's destructor hands what remains to a process-wide holder, which joins it at exit.
 */
#include "base/thread_group.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvanta {

// One started thread, which keeps a pointer to this entry and writes to it at its end. The entry
// must therefore stay at its address until the thread is joined.
struct ThreadGroupMember {
  std::string name;
  std::thread thread;
  bool ended = false;  // the body has returned and what it held is gone
};

struct ThreadGroupState {
  // A limit of 0 is raised to 1, so a group can always run one thread.
  ThreadGroupState(std::string name, std::size_t max_live, std::chrono::milliseconds join_limit)
      : name(std::move(name)), max_live(std::max<std::size_t>(1, max_live)), join_limit(join_limit) {}

  const std::string name;
  const std::size_t max_live;
  const std::chrono::milliseconds join_limit;
  std::stop_source stop;

  mutable std::mutex mu;
  std::condition_variable ended_cv;
  // Started and not yet joined; a std::list, so a thread's own entry stays where it is.
  std::list<ThreadGroupMember> members;
  // Members whose body hasn't ended; it can be lower than the size of the list, where ended
  // members wait to be joined.
  std::size_t live = 0;
  bool closed = false;

  // Takes the ended members out. Under `mu`.
  std::list<ThreadGroupMember> take_ended() {
    std::list<ThreadGroupMember> out;
    for (auto it = members.begin(); it != members.end();) {
      // Read before the splice, which moves the node itself into the other list: from there its
      // iterator would walk that list instead.
      auto next = std::next(it);
      if (it->ended) out.splice(out.end(), members, it);
      it = next;
    }
    return out;
  }
};

namespace {

thread_local const ThreadGroupState* current_state = nullptr;
thread_local const ThreadGroupMember* current_member = nullptr;

void join_each(std::list<ThreadGroupMember>& ended) {
  for (auto& m : ended)
    if (m.thread.joinable()) m.thread.join();
}

// What groups have handed over: joined as their threads end, the rest at exit.
class LateThreads {
 public:
  void adopt(std::shared_ptr<ThreadGroupState> s) {
    // Called before the lock is taken, because reap locks the same non-recursive mutex.
    reap();
    std::lock_guard lock(mu);
    states.push_back(std::move(s));
  }

  std::size_t reap() {
    std::list<ThreadGroupMember> ended;
    std::size_t running = 0;
    {
      std::lock_guard lock(mu);
      for (auto it = states.begin(); it != states.end();) {
        std::lock_guard group((*it)->mu);
        ended.splice(ended.end(), (*it)->take_ended());
        running += (*it)->members.size();
        it = (*it)->members.empty() ? states.erase(it) : std::next(it);
      }
    }
    join_each(ended);
    return running;
  }

  ~LateThreads() {
    std::vector<std::shared_ptr<ThreadGroupState>> left;
    {
      std::lock_guard lock(mu);
      left.swap(states);
    }
    for (auto& s : left) {
      std::list<ThreadGroupMember> all;
      {
        std::lock_guard lock(s->mu);
        for (const auto& m : s->members)
          if (!m.ended)
            std::fprintf(stderr, "orvanta: waiting for the thread “%s” of %s before exiting\n", m.name.c_str(),
                         s->name.c_str());
        all.swap(s->members);
      }
      // Joined without the group's mutex, which a running thread still needs to mark itself ended.
      // There is no deadline, so exit waits for the slowest thread.
      join_each(all);
    }
  }

 private:
  std::mutex mu;
  std::vector<std::shared_ptr<ThreadGroupState>> states;
};

LateThreads& late_threads() {
  static LateThreads late;
  return late;
}

// Holds the state by value, so it lives until this returns, even if the group is gone. A
// std::exception from the body is reported, and the thread then ends like one that returned.
void thread_run(std::shared_ptr<ThreadGroupState> s, ThreadGroupMember* me,
                std::move_only_function<void(std::stop_token)> body, std::stop_token stop) {
  current_state = s.get();
  current_member = me;
  {
    // The system keeps 15 bytes of a name; the thread's own name says most.
    std::string os_name = me->name.substr(0, 15);
    (void)::pthread_setname_np(::pthread_self(), os_name.c_str());
  }
  try {
    body(std::move(stop));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta: the thread “%s” of %s failed: %s\n", me->name.c_str(), s->name.c_str(), e.what());
  }
  // What the body holds goes before the thread counts as ended: a joiner may rely on it.
  body = nullptr;
  {
    // The flag and the count change under one lock, so the thread limit and the joiners see the
    // same picture.
    std::lock_guard lock(s->mu);
    me->ended = true;
    --s->live;
  }
  s->ended_cv.notify_all();
  current_state = nullptr;
  current_member = nullptr;
}

}  // namespace

ThreadGroup::ThreadGroup(std::string name, std::size_t max_live, std::chrono::milliseconds join_limit)
    : state(std::make_shared<ThreadGroupState>(std::move(name), max_live, join_limit)) {
  late_threads();  // made first, so it outlives a group that lives until exit
}

ThreadGroup::~ThreadGroup() {
  // Closed first, so that no thread can add another while the rest are stopped and joined.
  close();
  request_stop();
  join();
  bool left;
  {
    std::lock_guard lock(state->mu);
    // What is left are threads that missed the limit and, when the group ends on one of its own,
    // the calling thread, which can't join itself.
    left = !state->members.empty();
  }
  if (left) late_threads().adopt(state);
}

Status ThreadGroup::spawn_body(std::string thread_name, std::move_only_function<void(std::stop_token)> body) {
  auto& s = *state;
  std::list<ThreadGroupMember> ended;
  Status out;
  {
    std::lock_guard lock(s.mu);
    ended = s.take_ended();
    if (s.closed) {
      out = fail("shutting_down", "orvanta is shutting down; no new thread is started for " + s.name + ".");
    } else if (s.live >= s.max_live) {
      out = fail("thread_limit", "orvanta already runs " + std::to_string(s.live) + " threads for " + s.name +
                                     ", its limit; try again once one has finished.");
    } else {
      // The entry goes in before the start, because the new thread is given its address.
      s.members.push_back(ThreadGroupMember{std::move(thread_name), {}, false});
      auto* me = &s.members.back();
      try {
        me->thread = std::thread(thread_run, state, me, std::move(body), s.stop.get_token());
        // The new thread needs this mutex to mark itself ended, so its handle is stored and it is
        // counted before it can be taken out or subtracted.
        ++s.live;
      } catch (const std::system_error& e) {
        s.members.pop_back();
        out = fail("thread_start", "orvanta couldn’t start a thread for " + s.name + ".", e.what());
      }
    }
  }
  // Ended threads are joined even when the spawn was refused. The caller is never among them, as
  // its own body is still running.
  join_each(ended);
  return out;
}

// The one stop source is never replaced, so a thread spawned after this starts with its stop
// already requested.
void ThreadGroup::request_stop() { state->stop.request_stop(); }

void ThreadGroup::close() {
  std::lock_guard lock(state->mu);
  state->closed = true;
}

bool ThreadGroup::closed() const {
  std::lock_guard lock(state->mu);
  return state->closed;
}

Status ThreadGroup::join_until(Clock::time_point deadline) {
  auto& s = *state;
  const bool member = on_member();
  auto waited_for = [&](const ThreadGroupMember& m) { return !(member && &m == current_member); };
  std::list<ThreadGroupMember> ended;
  std::vector<std::string> stuck;
  {
    std::unique_lock lock(s.mu);
    // Each wake checks the whole list again, so a thread spawned during the wait is waited for
    // too.
    s.ended_cv.wait_until(lock, deadline, [&] {
      return std::ranges::none_of(s.members, [&](const auto& m) { return !m.ended && waited_for(m); });
    });
    ended = s.take_ended();
    for (const auto& m : s.members)
      if (!m.ended && waited_for(m)) stuck.push_back(m.name);
  }
  join_each(ended);
  if (stuck.empty()) return {};
  std::string names;
  for (const auto& n : stuck) names += (names.empty() ? "“" : ", “") + n + "”";
  return fail("thread_stuck", std::to_string(stuck.size()) + (stuck.size() == 1 ? " thread" : " threads") + " of " +
                                  s.name + " (" + names +
                                  ") didn’t end in time; orvanta keeps them and joins them when it exits.");
}

void ThreadGroup::join() {
  auto joined = join_until(Clock::now() + state->join_limit);
  if (!joined) std::fprintf(stderr, "orvanta: %s\n", joined.error().message.c_str());
}

void ThreadGroup::join_fully() {
  join();
  // The first join has reported any stuck thread; these rounds are silent. The hour bounds one
  // round, not the whole wait.
  while (!join_until(Clock::now() + std::chrono::hours(1))) {}
}

std::size_t ThreadGroup::live() const {
  std::lock_guard lock(state->mu);
  return state->live;
}

std::vector<std::string> ThreadGroup::live_names() const {
  std::vector<std::string> out;
  std::lock_guard lock(state->mu);
  for (const auto& m : state->members)
    if (!m.ended) out.push_back(m.name);
  return out;
}

bool ThreadGroup::on_member() const { return current_state == state.get(); }

const std::string& ThreadGroup::name() const { return state->name; }

std::string thread_group_current_name() {
  // Both pointers are set only while thread_run is on this thread, and the names don't change
  // after the start, so no lock is needed.
  if (!current_state || !current_member) return {};
  return current_state->name + ": " + current_member->name;
}

std::size_t thread_group_reap_late() { return late_threads().reap(); }

}  // namespace orvanta
