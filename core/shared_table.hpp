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
// A table of one entry, the commonest polynomial (a variable, a product of
// two, a scaled one), holds that entry in place of a table: a loop such as
// `p += 1.5 * x[i] * x[j]` makes four of them per term, and hashing,
// placing, finding and clearing a hash table for one entry cost more than
// the arithmetic. Such a table behaves exactly as a table of one entry at
// its first size (the storage a fresh table takes for its first insert): a
// second entry makes that table, with the first entry inserted first, as
// a plain table would have placed them. Only a table without storage takes
// a lone entry; a table that has storage keeps using it. A lone entry also
// spares each one-term element of an array the first size's storage (some
// 750 bytes).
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
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

namespace libkavit {

template <class Table>
class SharedTable {
 public:
  using key_type = typename Table::key_type;
  using mapped_type = typename Table::mapped_type;
  using value_type = typename Table::value_type;
  using size_type = typename Table::size_type;

  // An iterator over the plain table, or at the lone entry.
  template <bool kConst>
  class Iterator {
   public:
    using Base = std::conditional_t<kConst, typename Table::const_iterator, typename Table::iterator>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = typename Table::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<kConst, const value_type*, value_type*>;
    using reference = std::conditional_t<kConst, const value_type&, value_type&>;

    Iterator() = default;
    template <bool kOther, std::enable_if_t<kConst && !kOther, int> = 0>
    Iterator(const Iterator<kOther>& o) noexcept : it_(o.it_), lone_(o.lone_) {}

    reference operator*() const noexcept { return lone_ ? *lone_ : *it_; }
    pointer operator->() const noexcept { return lone_ ? lone_ : std::addressof(*it_); }
    Iterator& operator++() noexcept {
      if (lone_) lone_ = nullptr;
      else ++it_;
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
      return a.lone_ == b.lone_ && a.it_ == b.it_;
    }
    friend bool operator!=(const Iterator& a, const Iterator& b) noexcept { return !(a == b); }

   private:
    friend class SharedTable;
    template <bool>
    friend class Iterator;
    explicit Iterator(Base it) noexcept : it_(it) {}
    explicit Iterator(pointer lone) noexcept : lone_(lone) {}

    Base it_{};
    pointer lone_ = nullptr;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  static constexpr size_type kShareFrom = 2048;

  SharedTable() noexcept { new (&store_.own) Table(); }
  // Copies share a large table and copy a small one; a moved-from table is
  // empty. A table of one entry copies as a lone entry, which is what a
  // plain copy would be: a table of that entry at its first size.
  SharedTable(const SharedTable& o) {
    if (const value_type* e = o.OnlyEntry()) {
      new (&store_.lone) value_type(*e);
      shared_ = LoneTag();
    } else {
      new (&store_.own) Table(o.store_.own);
      shared_ = Retain(o.shared_);
    }
  }
  SharedTable(SharedTable&& o) noexcept { TakeFrom(o); }
  SharedTable& operator=(const SharedTable& o) {
    if (this != &o) {
      SharedTable copy(o);
      swap(copy);
    }
    return *this;
  }
  SharedTable& operator=(SharedTable&& o) noexcept {
    if (this != &o) {
      Destroy();
      TakeFrom(o);
    }
    return *this;
  }
  ~SharedTable() { Destroy(); }

  // ---- reads -------------------------------------------------------------------

  size_type size() const noexcept { return Lone() ? 1 : Plain().size(); }
  bool empty() const noexcept { return size() == 0; }
  size_type max_size() const noexcept { return Lone() ? Table().max_size() : Plain().max_size(); }
  const_iterator begin() const noexcept {
    return Lone() ? const_iterator(&store_.lone) : const_iterator(Plain().begin());
  }
  const_iterator end() const noexcept { return Lone() ? const_iterator() : const_iterator(Plain().end()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  const_iterator find(const key_type& k) const {
    if (Lone()) return store_.lone.first == k ? const_iterator(&store_.lone) : const_iterator();
    return const_iterator(Plain().find(k));
  }
  bool contains(const key_type& k) const { return find(k) != end(); }
  size_type count(const key_type& k) const { return contains(k) ? 1 : 0; }
  // A lone entry counts the buckets of the table it stands for.
  size_type bucket_count() const noexcept { return Lone() ? FirstBuckets() : Plain().bucket_count(); }
  float load_factor() const noexcept {
    return Lone() ? 1.0f / static_cast<float>(FirstBuckets()) : Plain().load_factor();
  }

  // True when another copy holds the same table.
  bool Shared() const noexcept { return Held() && !Unique(); }

  // A copy for a read during which this side may change (a caller's
  // callback runs inside the read loop): it shares this side's table
  // whatever its size, so it holds the very entries in their order, and a
  // change to this side meanwhile starts from a copy of its own. A small
  // table of this side's own first moves to shared storage, where it stays
  // (as a large one would at its next change); a lone entry is copied.
  SharedTable ShareForReading() {
    if (shared_ == nullptr && !store_.own.empty()) MoveToShared();
    return SharedTable(std::as_const(*this));
  }

  friend bool operator==(const SharedTable& a, const SharedTable& b) {
    if (a.Lone() || b.Lone()) {
      if (a.size() != 1 || b.size() != 1) return false;
      const value_type& e = *a.begin();
      auto it = b.find(e.first);
      return it != b.end() && it->second == e.second;
    }
    return (a.Held() && a.shared_ == b.shared_) || a.Plain() == b.Plain();
  }

  // ---- changes -----------------------------------------------------------------

  // The plain table itself, made this side's own first (a lone entry is
  // placed in a table of its own). The reference is good until the next
  // change through this side: an insert into an empty table without storage
  // ends that table and holds the entry lone.
  Table& Mutable() {
    if (shared_ == nullptr) {
      if (store_.own.size() < kShareFrom) [[likely]] return store_.own;
    } else if (Held() && Unique()) [[likely]] {
      return shared_->table;
    }
    return MutableSlow();
  }

  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& k, Args&&... args) {
    if (Lone()) {
      if (store_.lone.first == k) return {iterator(&store_.lone), false};
    } else if (shared_ == nullptr && store_.own.bucket_count() == 0) {
      // No storage and so no entry: the first entry stays in place.
      BecomeLone(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(k)),
                 std::forward_as_tuple(std::forward<Args>(args)...));
      return {iterator(&store_.lone), true};
    }
    auto [it, inserted] = Mutable().try_emplace(std::forward<K>(k), std::forward<Args>(args)...);
    return {iterator(it), inserted};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    auto [it, inserted] = Mutable().emplace(std::forward<Args>(args)...);
    return {iterator(it), inserted};
  }
  template <class X>
  std::pair<iterator, bool> insert(X&& x) {
    auto [it, inserted] = Mutable().insert(std::forward<X>(x));
    return {iterator(it), inserted};
  }

  size_type erase(const key_type& k) {
    if (empty()) return 0;
    if (Lone()) {
      if (!(store_.lone.first == k)) return 0;
      MakeEmpty();
      return 1;
    }
    return Mutable().erase(k);
  }
  // An iterator of a shared table points into the table this side is about
  // to leave: the entry is found again by its key in the new one.
  void erase(const_iterator it) {
    if (Lone()) {
      MakeEmpty();
    } else if (Shared()) {
      const key_type k = it->first;
      Mutable().erase(k);
    } else if (shared_) {
      shared_->table.erase(it.it_);
    } else {
      store_.own.erase(it.it_);
    }
  }
  void erase(iterator it) { erase(const_iterator(it)); }

  // A shared table is let go rather than copied and emptied; a table of
  // this side's own keeps its storage for what comes next.
  void clear() noexcept {
    if (Lone()) MakeEmpty();
    else if (Shared()) Replace(nullptr);
    else if (shared_) shared_->table.clear();
    else store_.own.clear();
  }
  void reserve(size_type n) {
    // A table at its first size (a lone entry among them) asked for no more
    // than that size holds: the library would work out that very size again
    // and leave the table as it is. A table without storage waits for its
    // entries: one stays lone, and the second makes the table of the first
    // size, as reserving would have. Products and copies of one-term
    // polynomials reserve on every call.
    if (Lone()) {
      if (n <= FirstReserve()) return;
      Mutable();
    } else if (shared_ == nullptr && n <= FirstReserve()) {
      const size_type buckets = store_.own.bucket_count();
      if (buckets == 0 || (buckets == FirstBuckets() && store_.own.size() <= FirstReserve())) return;
    }
    if (shared_ == nullptr && n >= kShareFrom) MoveToShared();
    if (n == 0 && empty()) return;
    Mutable().reserve(n);
  }
  void rehash(size_type n) {
    if (empty() && n == 0) return;
    // A lone entry is a table at its first size, which rehashing for none
    // leaves as it is.
    if (Lone() && n == 0) return;
    Mutable().rehash(n);
  }
  void swap(SharedTable& o) noexcept {
    if (!Lone() && !o.Lone()) {
      store_.own.swap(o.store_.own);
      std::swap(shared_, o.shared_);
      return;
    }
    SharedTable taken(std::move(o));
    o.Destroy();
    o.TakeFrom(*this);
    Destroy();
    TakeFrom(taken);
  }

  // ---- first size and reuse -----------------------------------------------------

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

  // Empties this side for reuse: it becomes a fresh table, whose next entry
  // is held lone. Storage of a plain table is let go.
  void EmptyForReuse() noexcept {
    if (Lone()) {
      MakeEmpty();
    } else if (shared_ != nullptr || store_.own.bucket_count() != 0) {
      Replace(nullptr);
      Table().swap(store_.own);
    }
  }

  // Copy assignment into a side emptied by EmptyForReuse() (or fresh), the
  // same table as the copy constructor makes: a large table is shared, a
  // table of one entry is held lone, others are copied.
  void CopyIntoEmpty(const SharedTable& o) {
    if (o.empty()) return;
    const value_type* e = o.OnlyEntry();
    if (e != nullptr && shared_ == nullptr && store_.own.bucket_count() == 0) BecomeLone(*e);
    else *this = o;
  }

  // Takes a plain table over.
  SharedTable& operator=(Table&& t) {
    if (Lone()) MakeEmpty();
    if (t.size() >= kShareFrom) {
      Replace(new Block(std::move(t)));
      store_.own.clear();
    } else {
      Replace(nullptr);
      store_.own = std::move(t);
    }
    return *this;
  }

 private:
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

  // `shared_` is the shared table, or nullptr for a table of this side's own
  // in `store_.own`, or LoneTag() for a lone entry in `store_.lone` (and no
  // table at all).
  static Block* LoneTag() noexcept { return reinterpret_cast<Block*>(std::uintptr_t{1}); }
  bool Lone() const noexcept { return shared_ == LoneTag(); }
  bool Held() const noexcept { return shared_ != nullptr && shared_ != LoneTag(); }

  // The plain table; not for a lone entry.
  const Table& Plain() const noexcept { return shared_ ? shared_->table : store_.own; }

  // The one entry of a table of this side's own or a lone one, else nullptr.
  const value_type* OnlyEntry() const noexcept {
    if (Lone()) return &store_.lone;
    if (shared_ == nullptr && store_.own.size() == 1) return std::addressof(*store_.own.begin());
    return nullptr;
  }

  // Ends the empty table without storage that this side holds and holds the
  // entry made of `args` lone instead; if that throws, the empty table is
  // back.
  template <class... Args>
  void BecomeLone(Args&&... args) {
    store_.own.~Table();
    shared_ = LoneTag();
    try {
      new (&store_.lone) value_type(std::forward<Args>(args)...);
    } catch (...) {
      shared_ = nullptr;
      new (&store_.own) Table();
      throw;
    }
  }

  // Ends a lone entry: an empty table without storage.
  void MakeEmpty() noexcept {
    store_.lone.~value_type();
    shared_ = nullptr;
    new (&store_.own) Table();
  }

  // Builds this side from `o`, left empty; this side holds nothing.
  void TakeFrom(SharedTable& o) noexcept {
    if (o.Lone()) {
      // The key moves out of the entry that is ended next, as the table
      // itself moves its entries.
      value_type& e = o.store_.lone;
      new (&store_.lone) value_type(std::move(const_cast<key_type&>(e.first)), std::move(e.second));
      shared_ = LoneTag();
      o.MakeEmpty();
    } else {
      new (&store_.own) Table(std::move(o.store_.own));
      shared_ = std::exchange(o.shared_, nullptr);
      o.store_.own.clear();
    }
  }
  void Destroy() noexcept {
    if (Lone()) {
      store_.lone.~value_type();
    } else {
      Release(shared_);
      store_.own.~Table();
    }
    shared_ = nullptr;
  }

  // The rare half of Mutable, kept out of line so that every insert does not
  // carry a copy of the table's copy constructor.
  [[gnu::noinline]] Table& MutableSlow() {
    if (Lone()) {
      // The entry goes into a fresh table, as the first insert of one (a
      // copy, so that a failed insert leaves the entry as it was).
      Table t;
      t.emplace(store_.lone.first, store_.lone.second);
      store_.lone.~value_type();
      shared_ = nullptr;
      new (&store_.own) Table(std::move(t));
      return store_.own;
    }
    if (shared_) Replace(new Block(std::as_const(shared_->table)));
    else MoveToShared();
    return shared_->table;
  }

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
    shared_ = new Block(std::move(store_.own));
    store_.own.clear();
  }

  union Store {
    Store() noexcept {}
    ~Store() {}
    Table own;
    value_type lone;
  } store_;
  Block* shared_ = nullptr;
};

}  // namespace libkavit
