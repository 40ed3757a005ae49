// A term table that copies of one polynomial share until one of them changes.
//
// Models keep the objective they were built from, Python objects hand theirs
// to models and read them back, arrays copy their elements: with a plain
// table each of those copies every term (a large objective is tens of
// megabytes and as many milliseconds). Here a copy of a large table shares
// it, and the first change to either side gives that side a table of its
// own. Small tables are held in place and copied as before: most polynomials
// of an array have a few terms, and a separate block for each would cost
// more than copying them.
//
// Reads go to the table wherever it is, and iterators are always const, so
// reading never copies. Every member that can change the table, and
// `Mutable()` (which gives the plain table, for changes through its
// iterators), first makes this side's table its own; a table that is already
// its own is changed where it is. A table moves to shared storage when it is
// about to be changed while holding kShareFrom terms or more, or is reserved
// for that many.
//
// Thread rules are those of the plain table: one side may be changed while
// other sides sharing its table are read or changed on other threads, since
// the change starts from a copy; one side must not be read and changed at
// once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace libkavit {

template <class Table>
class SharedTable {
 public:
  using key_type = typename Table::key_type;
  using mapped_type = typename Table::mapped_type;
  using value_type = typename Table::value_type;
  using size_type = typename Table::size_type;
  using iterator = typename Table::iterator;
  using const_iterator = typename Table::const_iterator;

  static constexpr size_type kShareFrom = 2048;

  SharedTable() noexcept = default;
  // Copies share a large table and copy a small one; a moved-from table is
  // empty.
  SharedTable(const SharedTable&) = default;
  SharedTable(SharedTable&& o) noexcept : own_(std::move(o.own_)), shared_(std::move(o.shared_)) { o.own_.clear(); }
  SharedTable& operator=(const SharedTable& o) {
    if (this != &o) {
      own_ = o.own_;
      shared_ = o.shared_;
    }
    return *this;
  }
  SharedTable& operator=(SharedTable&& o) noexcept {
    if (this != &o) {
      own_ = std::move(o.own_);
      o.own_.clear();
      shared_ = std::move(o.shared_);
    }
    return *this;
  }

  // ---- reads -------------------------------------------------------------------

  const Table& Get() const noexcept { return shared_ ? *shared_ : own_; }
  operator const Table&() const noexcept { return Get(); }

  size_type size() const noexcept { return Get().size(); }
  bool empty() const noexcept { return size() == 0; }
  size_type max_size() const noexcept { return Get().max_size(); }
  const_iterator begin() const noexcept { return Get().begin(); }
  const_iterator end() const noexcept { return Get().end(); }
  const_iterator cbegin() const noexcept { return Get().begin(); }
  const_iterator cend() const noexcept { return Get().end(); }
  const_iterator find(const key_type& k) const { return Get().find(k); }
  bool contains(const key_type& k) const { return Get().contains(k); }
  size_type count(const key_type& k) const { return Get().count(k); }
  size_type bucket_count() const noexcept { return Get().bucket_count(); }
  float load_factor() const noexcept { return Get().load_factor(); }

  // True when another copy holds the same table.
  bool Shared() const noexcept { return shared_ && !Unique(); }

  friend bool operator==(const SharedTable& a, const SharedTable& b) {
    return (a.shared_ && a.shared_ == b.shared_) || a.Get() == b.Get();
  }

  // ---- changes -----------------------------------------------------------------

  // The table itself, made this side's own first.
  Table& Mutable() {
    if (shared_) {
      if (!Unique()) shared_ = std::make_shared<Table>(std::as_const(*shared_));
      return *shared_;
    }
    if (own_.size() >= kShareFrom) MoveToShared();
    return shared_ ? *shared_ : own_;
  }

  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& k, Args&&... args) {
    return Mutable().try_emplace(std::forward<K>(k), std::forward<Args>(args)...);
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return Mutable().emplace(std::forward<Args>(args)...);
  }
  template <class X>
  std::pair<iterator, bool> insert(X&& x) {
    return Mutable().insert(std::forward<X>(x));
  }

  size_type erase(const key_type& k) {
    if (empty()) return 0;
    return Mutable().erase(k);
  }
  // An iterator of a shared table points into the table this side is about
  // to leave: the entry is found again by its key in the new one.
  void erase(const_iterator it) {
    if (Shared()) {
      const key_type k = it->first;
      Mutable().erase(k);
    } else if (shared_) {
      shared_->erase(it);
    } else {
      own_.erase(it);
    }
  }
  void erase(iterator it) { erase(const_iterator(it)); }

  // A shared table is let go rather than copied and emptied; a table of
  // this side's own keeps its storage for what comes next.
  void clear() noexcept {
    if (Shared()) shared_.reset();
    else if (shared_) shared_->clear();
    else own_.clear();
  }
  void reserve(size_type n) {
    if (!shared_ && n >= kShareFrom) MoveToShared();
    if (n == 0 && empty()) return;
    Mutable().reserve(n);
  }
  void rehash(size_type n) {
    if (empty() && n == 0) return;
    Mutable().rehash(n);
  }
  void swap(SharedTable& o) noexcept {
    own_.swap(o.own_);
    shared_.swap(o.shared_);
  }

  // Takes a plain table over.
  SharedTable& operator=(Table&& t) {
    if (t.size() >= kShareFrom) {
      own_.clear();
      shared_ = std::make_shared<Table>(std::move(t));
    } else {
      shared_.reset();
      own_ = std::move(t);
    }
    return *this;
  }

 private:
  // The last copy to let go of a shared table may have read it on another
  // thread just before: the count is read with acquire order so that this
  // side's changes come after those reads.
  bool Unique() const noexcept {
    if (shared_.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }

  void MoveToShared() {
    shared_ = std::make_shared<Table>(std::move(own_));
    own_.clear();
  }

  Table own_;
  std::shared_ptr<Table> shared_;
};

}  // namespace libkavit
