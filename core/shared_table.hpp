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

#include <boost/version.hpp>

#include <atomic>
#include <cstddef>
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
  SharedTable(const SharedTable& o) : own_(o.own_), shared_(Retain(o.shared_)) {}
  SharedTable(SharedTable&& o) noexcept : own_(std::move(o.own_)), shared_(std::exchange(o.shared_, nullptr)) {
    o.own_.clear();
  }
  SharedTable& operator=(const SharedTable& o) {
    if (this != &o) {
      SharedTable copy(o);
      swap(copy);
    }
    return *this;
  }
  SharedTable& operator=(SharedTable&& o) noexcept {
    if (this != &o) {
      SharedTable taken(std::move(o));
      swap(taken);
    }
    return *this;
  }
  ~SharedTable() { Release(shared_); }

  // ---- reads -------------------------------------------------------------------

  const Table& Get() const noexcept { return shared_ ? shared_->table : own_; }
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
      if (Unique()) [[likely]] return shared_->table;
    } else if (own_.size() < kShareFrom) [[likely]] {
      return own_;
    }
    return MutableSlow();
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
      shared_->table.erase(it);
    } else {
      own_.erase(it);
    }
  }
  void erase(iterator it) { erase(const_iterator(it)); }

  // A shared table is let go rather than copied and emptied; a table of
  // this side's own keeps its storage for what comes next.
  void clear() noexcept {
    if (Shared()) Replace(nullptr);
    else if (shared_) shared_->table.clear();
    else own_.clear();
  }
  void reserve(size_type n) {
    // A table at its first size asked for no more than that size holds: the
    // library would work out that very size again and leave the table as it
    // is. Products and copies of one-term polynomials reserve on every call.
    if (shared_ == nullptr && n <= FirstReserve() && own_.size() <= FirstReserve() &&
        own_.bucket_count() == FirstBuckets())
      return;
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
    std::swap(shared_, o.shared_);
  }

  // ---- reuse of storage ---------------------------------------------------------

  // Buckets of a fresh table after its first insert: the smallest storage a
  // table with entries has.
  static size_type FirstBuckets() {
    static const size_type buckets = [] {
      Table t;
      t.reserve(1);
      return t.bucket_count();
    }();
    return buckets;
  }

  // The most entries a fresh table can be reserved for and keep its first
  // size.
  static size_type FirstReserve() {
    static const size_type most = [] {
      size_type n = 1;
      for (;; ++n) {
        Table t;
        t.reserve(n + 1);
        if (t.bucket_count() != FirstBuckets()) return n;
      }
    }();
    return most;
  }

  // Empties this side for reuse. Storage no larger than FirstBuckets() is
  // kept: every later reserve, rehash and insert sizes the table from its
  // entry count alone, so such a table grows and iterates exactly as a fresh
  // one. Larger or shared storage is let go.
  void EmptyForReuse() noexcept {
    if (shared_ == nullptr && own_.bucket_count() <= FirstBuckets()) {
      own_.clear();
    } else {
      Replace(nullptr);
      Table().swap(own_);
    }
  }

  // Copy assignment into a side emptied by EmptyForReuse() (or fresh), the
  // same table as the copy constructor makes: a large table is shared, a
  // small one copied into storage sized from its entry count (here without a
  // new block when the kept one is large enough). The library's copy
  // assignment into an empty table copies as its copy constructor does
  // whenever both end at the same size; only an empty source can differ
  // (the kept storage stays, where a copy would have none), and that is
  // left as it is: an empty kept table behaves as a fresh one.
  void CopyIntoEmpty(const SharedTable& o) {
    if (o.shared_ == nullptr && o.own_.empty()) return;
#if BOOST_VERSION <= 108100
    // These versions copy a table by inserting its entries in iteration
    // order, so one entry lands where it would in any empty table of this
    // size: one insert does it. (Later versions may copy the slots as they
    // are, where a lone entry can sit past a group once filled.)
    if (o.shared_ == nullptr && o.own_.size() == 1 && shared_ == nullptr && own_.bucket_count() == FirstBuckets()) {
      own_.insert(*o.own_.begin());
      return;
    }
#endif
    Replace(Retain(o.shared_));
    own_ = o.own_;
  }

  // Takes a plain table over.
  SharedTable& operator=(Table&& t) {
    if (t.size() >= kShareFrom) {
      Replace(new Block(std::move(t)));
      own_.clear();
    } else {
      Replace(nullptr);
      own_ = std::move(t);
    }
    return *this;
  }

 private:
  // The rare half of Mutable, kept out of line so that every insert does not
  // carry a copy of the table's copy constructor.
  [[gnu::noinline]] Table& MutableSlow() {
    if (shared_) Replace(new Block(std::as_const(shared_->table)));
    else MoveToShared();
    return shared_->table;
  }
  // A shared table and the number of sides holding it. The last side to
  // let go deletes it; a side that finds itself the only holder changes it
  // in place, after the reads of sides that let go on other threads (hence
  // release on letting go and acquire on the check).
  struct Block {
    explicit Block(const Table& t) : table(t) {}
    explicit Block(Table&& t) noexcept : table(std::move(t)) {}
    std::atomic<std::size_t> holders{1};
    Table table;
  };

  static Block* Retain(Block* b) noexcept {
    if (b) b->holders.fetch_add(1, std::memory_order_relaxed);
    return b;
  }
  static void Release(Block* b) noexcept {
    if (b && b->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
  }
  bool Unique() const noexcept { return shared_->holders.load(std::memory_order_acquire) == 1; }
  void Replace(Block* b) noexcept {
    Release(shared_);
    shared_ = b;
  }
  void MoveToShared() {
    shared_ = new Block(std::move(own_));
    own_.clear();
  }

  Table own_;
  Block* shared_ = nullptr;
};

}  // namespace libkavit
