/*
 * FREE and REFDEC both lead to DESTROY, which empties the auto-free list and then deletes the
 * object, so it must come from new.
 */
#include "platform/tobj.h"

TOBJ::~TOBJ() = default;

void TOBJ::INIT() {}

void TOBJ::freeAutoFreeList()
{
    // Newest first: an object entered later may depend on an earlier one.
    while (!m_autoFree.empty()) {
        TOBJ *obj = m_autoFree.back();
        m_autoFree.pop_back();
        obj->FREE();
    }
}

void TOBJ::DESTROY()
{
    if (m_isDestroying)
        return;
    // Set before the list is freed, because an entry's FREE may lead back here.
    m_isDestroying = true;
    freeAutoFreeList();
    delete this;
}

void TOBJ::ADD2AUTOFREE(TOBJ *obj)
{
    if (obj)
        m_autoFree.push_back(obj);
}

void TOBJ::REFINC() { ++m_refCount; }

void TOBJ::REFDEC()
{
    if (m_refCount > 0)
        --m_refCount;
    // This can delete the object, so a caller must not touch it afterwards.
    if (m_refCount == 0 && m_isFreePending)
        DESTROY();
}

void TOBJ::FREE()
{
    if (m_refCount > 0) {
        m_isFreePending = true;
        return;
    }
    DESTROY();
}
