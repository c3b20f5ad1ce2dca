#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/scoped.h"

namespace zarvick::kit {

/// What a connector remembers from its listing for its shallow reads, for the length of one cache scope.
template <class Content>
class ScopedCache {
 public:
  /// The content, absent until someone fills it, for this thread alone.
  struct Access {
    std::unique_lock<std::mutex> lock;
    std::optional<Content>& content;
  };

  Access access() { return {std::unique_lock(content_mutex_), content_}; }

  /// Waits for the scope before it to end. The cache is emptied when a scope begins and when it ends.
  std::unique_ptr<Guard> begin_scope() { return std::make_unique<Scope>(*this); }

 private:
  class Scope : public Guard {
   public:
    explicit Scope(ScopedCache& cache) : cache_(cache), lock_(cache.scope_mutex_) { cache_.access().content.reset(); }
    ~Scope() override { cache_.access().content.reset(); }

   private:
    ScopedCache& cache_;
    std::lock_guard<std::mutex> lock_;
  };

  std::mutex scope_mutex_;
  std::mutex content_mutex_;
  std::optional<Content> content_;
};

}  // namespace zarvick::kit
