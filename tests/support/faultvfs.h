// A test VFS that wraps the default one and fails the N-th read, write, sync
// or lock call, to see how the program meets a disk that fails under it.
// While it lives it is SQLite's default VFS, so every connection the program
// opens goes through it; the previous default comes back at its end.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

class FaultVfs {
public:
    FaultVfs()
    {
        if (s_current)
            throw std::logic_error("one fault VFS at a time");
        m_real = sqlite3_vfs_find(nullptr);
        if (!m_real)
            throw std::runtime_error("no default VFS");
        m_vfs = *m_real;
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
        m_vfs.zName = "velotab-fault";
        m_vfs.pAppData = this;
        m_vfs.xOpen = &FaultVfs::open;
        m_vfs.pNext = nullptr;
        s_current = this;
        if (sqlite3_vfs_register(&m_vfs, 1) != SQLITE_OK) {
            s_current = nullptr;
            throw std::runtime_error("cannot register the fault VFS");
        }
    }

    ~FaultVfs()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_real, 1); // the real one is the default again
        s_current = nullptr;
    }

    FaultVfs(const FaultVfs &) = delete;
    FaultVfs &operator=(const FaultVfs &) = delete;

    // Counts the calls from 0 again and fails the failAt-th one (counted from
    // 1); 0 only counts.
    void arm(long failAt)
    {
        m_calls = 0;
        m_failAt = failAt;
        m_isCounting = true;
        m_hasFailed = false;
    }
    void disarm() { m_isCounting = false; }
    long calls() const { return m_calls; }      // read, write, sync and lock calls since arm()
    bool hasFailed() const { return m_hasFailed; }

private:
    // A file of ours: SQLite's view of it first, the real file right behind.
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
    };

    static File *self(sqlite3_file *f) { return reinterpret_cast<File *>(f); }

    // True when this call is the one to fail.
    bool countCall()
    {
        if (!m_isCounting)
            return false;
        ++m_calls;
        if (m_calls == m_failAt) {
            m_hasFailed = true;
            return true;
        }
        return false;
    }
    static bool fails() { return s_current && s_current->countCall(); }

    static int open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *fault = static_cast<FaultVfs *>(vfs->pAppData);
        File *f = self(file);
        f->real = reinterpret_cast<sqlite3_file *>(f + 1);
        std::memset(f->real, 0, static_cast<std::size_t>(fault->m_real->szOsFile));
        // SQLite calls no method of a file whose open failed, as long as its
        // methods are null.
        f->base.pMethods = nullptr;
        const int rc = fault->m_real->xOpen(fault->m_real, name, f->real, flags, outFlags);
        if (rc == SQLITE_OK && f->real->pMethods)
            f->base.pMethods = &s_methods;
        return rc;
    }

    static int close(sqlite3_file *f)
    {
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xClose(real);
    }
    static int read(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
    {
        if (fails())
            return SQLITE_IOERR_READ;
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xRead(real, buffer, amount, offset);
    }
    static int write(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
    {
        if (fails())
            return SQLITE_IOERR_WRITE;
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xWrite(real, buffer, amount, offset);
    }
    static int truncate(sqlite3_file *f, sqlite3_int64 size)
    {
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xTruncate(real, size);
    }
    static int sync(sqlite3_file *f, int flags)
    {
        if (fails())
            return SQLITE_IOERR_FSYNC;
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xSync(real, flags);
    }
    static int fileSize(sqlite3_file *f, sqlite3_int64 *size)
    {
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xFileSize(real, size);
    }
    static int lock(sqlite3_file *f, int level)
    {
        if (fails())
            return SQLITE_IOERR_LOCK;
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xLock(real, level);
    }
    static int unlock(sqlite3_file *f, int level)
    {
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xUnlock(real, level);
    }
    static int checkReservedLock(sqlite3_file *f, int *out)
    {
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xCheckReservedLock(real, out);
    }
    static int fileControl(sqlite3_file *f, int op, void *arg)
    {
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xFileControl(real, op, arg);
    }
    static int sectorSize(sqlite3_file *f)
    {
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xSectorSize(real);
    }
    static int deviceCharacteristics(sqlite3_file *f)
    {
        sqlite3_file *real = self(f)->real;
        return real->pMethods->xDeviceCharacteristics(real);
    }
    // The shared-memory and memory-map methods pass straight through (a WAL
    // database needs them); a real file of an older method version lacks them.
    static int shmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out)
    {
        sqlite3_file *real = self(f)->real;
        if (real->pMethods->iVersion < 2)
            return SQLITE_IOERR_SHMMAP;
        return real->pMethods->xShmMap(real, page, size, extend, out);
    }
    static int shmLock(sqlite3_file *f, int offset, int n, int flags)
    {
        sqlite3_file *real = self(f)->real;
        if (real->pMethods->iVersion < 2)
            return SQLITE_IOERR_SHMLOCK;
        return real->pMethods->xShmLock(real, offset, n, flags);
    }
    static void shmBarrier(sqlite3_file *f)
    {
        sqlite3_file *real = self(f)->real;
        if (real->pMethods->iVersion >= 2)
            real->pMethods->xShmBarrier(real);
    }
    static int shmUnmap(sqlite3_file *f, int deleteFlag)
    {
        sqlite3_file *real = self(f)->real;
        if (real->pMethods->iVersion < 2)
            return SQLITE_OK;
        return real->pMethods->xShmUnmap(real, deleteFlag);
    }
    static int fetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out)
    {
        // No memory map: every page comes through read(), where it can fail.
        (void)f;
        (void)offset;
        (void)amount;
        *out = nullptr;
        return SQLITE_OK;
    }
    static int unfetch(sqlite3_file *f, sqlite3_int64 offset, void *page)
    {
        (void)f;
        (void)offset;
        (void)page;
        return SQLITE_OK;
    }

    static inline FaultVfs *s_current = nullptr;
    static inline const sqlite3_io_methods s_methods = {
        3,           close,      read,     write,     truncate,          sync,
        fileSize,    lock,       unlock,   checkReservedLock, fileControl, sectorSize,
        deviceCharacteristics, shmMap, shmLock, shmBarrier, shmUnmap, fetch, unfetch,
    };

    sqlite3_vfs *m_real = nullptr; // the default VFS before this one
    sqlite3_vfs m_vfs{};           // this one: the real one's copy with our open
    long m_calls = 0;
    long m_failAt = 0;
    bool m_isCounting = false;
    bool m_hasFailed = false;
};
