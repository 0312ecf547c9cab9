// CV_ClassRegistry: the process-wide table from class number to factory and required feature
// mask, and the global feature mask.
//
// The table is a CV_SlotHash keyed by class number (hash: the exclusive or of its four bytes),
// 256 home slots and overflow slots chained behind them, growing 8 slots at a time.
// Registrations are never removed and never checked for duplicates; lookups find the first.
//
// Lock: m_lock guards m_table. It is held while a factory runs and is re-entrant, so a factory
// may create further objects through the registry. The feature mask is one word read and
// written without the lock.
#pragma once

#include "foundation/sync/sync.h"
#include "tarncore/container.h"
#include "tarncore/object.h"

#include <atomic>

class CV_ClassRegistry {
public:
    struct Registration {
        CV_ClassFactory* factory = nullptr;
        CV_UInt32 requiredMask = 0;
    };
    typedef CV_SlotHash<CV_UInt32, Registration, CV_UInt32KeyTraits> Table;

    CV_ClassRegistry() = default;
    CV_ClassRegistry(const CV_ClassRegistry&) = delete;
    CV_ClassRegistry& operator=(const CV_ClassRegistry&) = delete;

    void Register(CV_ClassFactory* factory, CV_ClassId classId, CV_UInt32 requiredMask);
    // Creates an object with one reference and its ClassId set; throws 0x80110002 when the
    // number is not registered, and passes on whatever the factory throws.
    CV_Object* Create(CV_ClassId classId);
    bool IsRegistered(CV_ClassId classId);
    bool IsEnabled(CV_ClassId classId);
    CV_UInt32 SetFeatureMask(CV_UInt32 clearBits, CV_UInt32 setBits);
    CV_UInt32 FeatureMask() const { return m_mask.load(std::memory_order_relaxed); }

    // The slot a number was registered in, or Table::kNotFound (for diagnostics and tests).
    CV_UInt32 SlotOf(CV_ClassId classId);
    CV_UInt32 SlotCount();

private:
    tc::CriticalSection m_lock;
    Table m_table{8};
    std::atomic<CV_UInt32> m_mask{0};
};
