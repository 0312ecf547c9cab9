/*
 * Each table operation runs under m_lock. Create calls the registered factory while holding the
 * lock, then stamps the requested ClassId on the result. IsEnabled copies the required mask out
 * under the lock and tests it against the global feature mask after leaving it.
 */
#include "foundation/object/class_registry.h"

void CV_ClassRegistry::Register(CV_ClassFactory* factory, CV_ClassId classId, CV_UInt32 requiredMask)
{
    if (!factory) CV_Throw(CV_E_POINTER);
    tc::ScopedLock lock(m_lock);
    m_table.Insert(classId, Registration{factory, requiredMask});
}

CV_Object* CV_ClassRegistry::Create(CV_ClassId classId)
{
    tc::ScopedLock lock(m_lock);
    CV_UInt32 slot = m_table.Find(classId);
    if (slot == Table::kNotFound) CV_Throw(CV_E_CLASS_NOT_REGISTERED);
    CV_Object* object = m_table.At(slot).value.factory->Create();
    object->SetClassId(classId);
    return object;
}

bool CV_ClassRegistry::IsRegistered(CV_ClassId classId)
{
    tc::ScopedLock lock(m_lock);
    return m_table.Find(classId) != Table::kNotFound;
}

bool CV_ClassRegistry::IsEnabled(CV_ClassId classId)
{
    CV_UInt32 required;
    {
        tc::ScopedLock lock(m_lock);
        CV_UInt32 slot = m_table.Find(classId);
        if (slot == Table::kNotFound) CV_Throw(CV_E_CLASS_NOT_REGISTERED);
        required = m_table.At(slot).value.requiredMask;
    }
    // A required mask of 0 means always enabled; otherwise every required bit must be set:
    // required 0x6 passes with mask 0x7, fails with 0x5.
    return required == 0 || (required & FeatureMask()) == required;
}

CV_UInt32 CV_ClassRegistry::SetFeatureMask(CV_UInt32 clearBits, CV_UInt32 setBits)
{
    // Clearing comes before setting, so a bit named in both ends up set.
    CV_UInt32 mask = (FeatureMask() & ~clearBits) | setBits;
    m_mask.store(mask, std::memory_order_relaxed);
    return mask;
}

CV_UInt32 CV_ClassRegistry::SlotOf(CV_ClassId classId)
{
    tc::ScopedLock lock(m_lock);
    return m_table.Find(classId);
}

CV_UInt32 CV_ClassRegistry::SlotCount()
{
    tc::ScopedLock lock(m_lock);
    return m_table.SlotCount();
}
