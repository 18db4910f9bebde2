// The store's memory: the blocks of its arena and of its table of rows,
// mapped in huge pages where they are large, kept spare for the rows that
// follow a clear, handed back once a list is shown; and the budget that all
// stores of the process share.
#include "store/liststore.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>

namespace {

// The budget of every store together, and what they hold of it. A store is
// changed by one thread at a time, but the parts of one list fill on threads
// of their own at once: what they hold is counted atomically.
std::size_t g_budget = 0; // 0: unlimited
std::atomic<std::size_t> g_inUse{0};

constexpr std::size_t kPageSize = 4096;

// Held while a part of a list takes one of its whole list's spare blocks.
std::mutex g_partsSpares;

std::size_t roundToPage(std::size_t bytes) { return (bytes + kPageSize - 1) / kPageSize * kPageSize; }

// A block of `size` bytes (a multiple of `alignment`, the size of a huge
// page) aligned to a huge page, which the kernel is asked to back with huge
// pages; nullptr when it cannot be mapped, and the block then comes from new[].
char *mapHugeBlockOf(std::size_t size, std::size_t alignment, bool isHuge)
{
    void *area = mmap(nullptr, size + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    auto *start = static_cast<char *>(area);
    char *aligned =
        reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(start) + alignment - 1) & ~(alignment - 1));
    if (aligned > start)
        munmap(start, static_cast<std::size_t>(aligned - start));
    if (start + size + alignment > aligned + size)
        munmap(aligned + size, static_cast<std::size_t>(start + size + alignment - (aligned + size)));
    if (isHuge)
        madvise(aligned, size, MADV_HUGEPAGE); // a hint: without it the block still works
    return aligned;
}

// The pages of a mapped block past `used` go back to the kernel, which
// takes them when it needs memory (MADV_FREE): a List again soon writes
// into them without a fault. A page the kernel has taken faults in again, as
// after MADV_DONTNEED, which a kernel without MADV_FREE gets instead. (On a
// virtual machine that hands freed pages to its host, each such fault waits
// for the host.)
std::size_t trimTail(char *bytes, std::size_t size, std::size_t used)
{
    const std::size_t keep = roundToPage(used);
    if (keep < size && madvise(bytes + keep, size - keep, MADV_FREE) != 0)
        madvise(bytes + keep, size - keep, MADV_DONTNEED);
    return keep;
}

} // namespace

// A block's pages that the process holds: all of them, unless its tail went
// back to the system and has not been written since.
std::size_t ListStore::residentOf(const Block &b)
{
    return b.trimmedAt == SIZE_MAX ? b.size : std::max(b.trimmedAt, roundToPage(b.used));
}

void ListStore::setBudget(std::size_t bytes) { g_budget = bytes; }
std::size_t ListStore::budget() { return g_budget; }
std::size_t ListStore::bytesInUse() { return g_inUse; }

void ListStore::charge(std::size_t bytes)
{
    std::size_t inUse = g_inUse.load(std::memory_order_relaxed);
    do {
        if (g_budget != 0 && inUse + bytes > g_budget)
            throw ListStoreFull();
    } while (!g_inUse.compare_exchange_weak(inUse, inUse + bytes, std::memory_order_relaxed));
    m_charged += bytes;
}

void ListStore::unchargeAll()
{
    g_inUse -= m_charged;
    m_charged = 0;
}

void ListStore::BlockFree::operator()(char *bytes) const
{
    if (mappedSize != 0)
        munmap(bytes, mappedSize);
    else
        delete[] bytes;
}

// A block of `size` bytes, charged to the budget: one of the spare blocks
// of that size when there is one, the earliest first (its pages are all
// there still), otherwise a new one. A block of the arena's size or more is
// mapped in huge pages, so that freeing it gives it back to the system at once.
ListStore::Block ListStore::newBlock(std::size_t size, std::vector<Block> &mine)
{
    // A part's rows are a share of a large list: its blocks are all mapped,
    // and what its last ones do not use goes back when it ends (endPart).
    // From new[], they would stay with its thread's heap.
    if (m_whole && size < kBlockSize)
        size = kBlockSize;
    if (size >= kBlockSize)
        size = (size + kBlockSize - 1) / kBlockSize * kBlockSize;
    charge(size);
    // A part takes from its whole list's spares, which the other parts take
    // from at once.
    std::unique_lock<std::mutex> lock;
    std::vector<Block> *spare = &mine;
    if (m_whole) {
        lock = std::unique_lock(g_partsSpares);
        spare = &mine == &m_spareBlocks ? &m_whole->m_spareBlocks : &m_whole->m_spareTableBlocks;
    }
    // Of the spares of that size, the one with the most of its pages still
    // there: a last block whose tail went back is taken last, when a fill
    // (or each part of one) is near its own end and seldom writes past it.
    std::size_t best = SIZE_MAX;
    for (std::size_t i = spare->size(); i-- > 0;)
        if ((*spare)[i].size == size && (best == SIZE_MAX || residentOf((*spare)[i]) > residentOf((*spare)[best])))
            best = i;
    if (best != SIZE_MAX) {
        Block b = std::move((*spare)[best]);
        spare->erase(spare->begin() + static_cast<std::ptrdiff_t>(best));
        b.used = 0;
        return b;
    }
    if (lock.owns_lock())
        lock.unlock();
    Block b;
    try {
        // A part's row table is a few pages: a huge page would be written
        // whole at its first entry, for each part being filled at once.
        const bool isHuge = !(m_whole && &mine == &m_spareTableBlocks);
        char *mapped = size >= kBlockSize ? mapHugeBlockOf(size, kBlockSize, isHuge) : nullptr;
        if (mapped)
            b.bytes = std::unique_ptr<char[], BlockFree>(mapped, BlockFree{size});
        else
            b.bytes.reset(new char[size]);
    } catch (...) {
        g_inUse -= size;
        m_charged -= size;
        throw;
    }
    b.size = size;
    return b;
}

void ListStore::releaseAll(std::vector<Block> &blocks)
{
    blocks.clear();
    blocks.shrink_to_fit();
}

std::size_t ListStore::spareBytes() const
{
    std::size_t bytes = 0;
    for (const auto *spare : {&m_spareBlocks, &m_spareTableBlocks})
        for (const Block &b : *spare)
            bytes += b.size;
    return bytes;
}

void ListStore::markShown()
{
    m_isDirty = false;
    // What a fill of as many rows again takes is kept, the earliest blocks
    // first (newBlock takes from the end): the arena's and the table's alike.
    std::size_t room = heldBytes();
    for (std::vector<Block> *spare : {&m_spareBlocks, &m_spareTableBlocks}) {
        std::size_t kept = spare->size();
        for (std::size_t i = spare->size(); i-- > 0;) {
            if ((*spare)[i].size > room)
                break;
            room -= (*spare)[i].size;
            kept = i;
        }
        spare->erase(spare->begin(), spare->begin() + static_cast<std::ptrdiff_t>(kept));
        if (spare->empty())
            releaseAll(*spare);
    }
    trimLastBlocks();
}

void ListStore::releaseSpares()
{
    releaseAll(m_spareBlocks);
    releaseAll(m_spareTableBlocks);
}

// A fill's last block is seldom full: its pages past the last row go back,
// so a filled list (or a part of one) holds no more than it uses.
// (A tail that went back before and has not been written since, as when a
// part that ended is put after the list's rows, is not given back again: the
// call would cost the kernel a walk of the block's pages for nothing.)
void ListStore::trimLastBlocks()
{
    for (auto *blocks : {&m_blocks, &m_tableBlocks}) {
        if (blocks->empty() || blocks->back().bytes.get_deleter().mappedSize == 0)
            continue;
        Block &last = blocks->back();
        if (last.trimmedAt != SIZE_MAX && last.trimmedAt <= roundToPage(last.used))
            last.trimmedAt = roundToPage(last.used);
        else
            last.trimmedAt = trimTail(last.bytes.get(), last.size, last.used);
    }
}

// Gives room for `bytes` at the end of the arena. A block is never moved or
// grown: when the last one is full a new one starts.
char *ListStore::reserve(std::size_t bytes, Location &at)
{
    if (m_blocks.empty() || m_blocks.back().size > kBlockSize || m_blocks.back().size - m_blocks.back().used < bytes) {
        const std::size_t normal = m_blocks.empty() ? kFirstBlockSize : kBlockSize;
        m_blocks.push_back(newBlock(bytes > normal ? bytes : normal, m_spareBlocks));
        m_tailRow = SIZE_MAX;
    }
    Block &b = m_blocks.back();
    at.block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    at.offset = static_cast<std::uint32_t>(b.used); // below kBlockSize, or 0 in a block of one large row
    char *p = b.bytes.get() + b.used;
    b.used += bytes; // a large row's block (over kBlockSize) holds that row alone: another's offset would not fit
    return p;
}

void ListStore::takeSpares(ListStore &other)
{
    for (auto [mine, theirs] :
         {std::pair{&m_spareBlocks, &other.m_spareBlocks}, {&m_spareTableBlocks, &other.m_spareTableBlocks}}) {
        mine->insert(mine->begin(), std::make_move_iterator(theirs->begin()), std::make_move_iterator(theirs->end()));
        theirs->clear();
    }
}

std::size_t ListStore::heldBytes() const
{
    std::size_t bytes = m_farRows.size() * (sizeof(std::pair<std::size_t, Location>) + 2 * sizeof(void *));
    for (const auto *blocks : {&m_blocks, &m_tableBlocks})
        for (const Block &b : *blocks)
            bytes += b.size;
    return bytes;
}

std::size_t ListStore::residentBytes() const
{
    std::size_t bytes = heldBytes();
    for (const auto *blocks : {&m_blocks, &m_tableBlocks})
        for (const Block &b : *blocks)
            bytes -= b.size - residentOf(b);
    return bytes;
}
