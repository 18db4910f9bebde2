// TOBJ: the base object of the component layer. It carries a reference count
// and an auto-free list: objects entered there are freed together with it.
#pragma once

#include <vector>

class TOBJ {
public:
    TOBJ() = default;
    TOBJ(const TOBJ &) = delete;
    TOBJ &operator=(const TOBJ &) = delete;
    virtual ~TOBJ();

    // Called once right after construction by the NEW... functions.
    virtual void INIT();
    // Frees the auto-free list (newest first), then the object itself.
    virtual void DESTROY();

    // Enters obj in this object's auto-free list; it is freed with this one.
    void ADD2AUTOFREE(TOBJ *obj);

    // Reference counting: FREE destroys at once unless references are held;
    // then the last REFDEC destroys.
    void REFINC();
    void REFDEC();
    void FREE();
    int REFCOUNT() const { return m_refCount; }

protected:
    void freeAutoFreeList();

private:
    int m_refCount = 0;                // references held by REFINC
    bool m_isFreePending = false;      // FREE came while references were held
    bool m_isDestroying = false;       // guards against a second DESTROY
    std::vector<TOBJ *> m_autoFree;    // freed with this object, newest first
};

// Makes a new object of type T and runs its INIT, as every NEW... does.
template <class T, class... Args> T *newObj(Args &&...args)
{
    T *obj = new T(static_cast<Args &&>(args)...);
    obj->INIT();
    return obj;
}
