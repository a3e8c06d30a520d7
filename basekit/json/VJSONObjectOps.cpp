// VJSONObjectOps.cpp - clearing, merging, cloning and describing JSON objects.
#include "basekit/json/VJSONClass.h"
#include "basekit/json/VJSONCloner.h"
#include "basekit/json/VJSONErrors.h"
#include "basekit/json/VJSONGraph.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/json/VJSONPropertyIterator.h"
#include "basekit/json/VJSONWriter.h"

namespace bkit {

bool VJSONObject::ClearProperty(const VString& name, VDBLanguageContext* languageContext)
{
    // The value comes through GetProperty, so an answer from the implementation or class is what
    // gets emptied, and the result is written back through SetProperty.
    VJSONValue value = GetProperty(name, languageContext);
    // Undefined (an absent property), null and false are already the empty value of their kind, so
    // nothing is written and the call succeeds.
    switch (value.GetType()) {
        case JSON_undefined:
        case JSON_null:
        case JSON_false:
            return true;
        default:
            // Clear keeps the kind: true becomes false, a number 0, a string empty. An object or
            // array becomes null, which SetProperty stores rather than removes.
            value.Clear();
            return SetProperty(name, value, languageContext);
    }
}

void VJSONObject::Clear()
{
    // The implementation is cleared before the stored properties.
    if (fImplementation)
        fImplementation->IJSON_Clear(this);
    ClearInternalProperties();
}

bool VJSONObject::ClearInternalProperties()
{
    // old outlives the lock scope, so the emptied entries and their names are freed only after the
    // locks are released.
    Entries old;
    {
        StContainerLock lock(this);
        // While another task uses the locker, this reports that code and returns false with
        // nothing changed.
        if (!_CheckWriter(VE_JSON_OBJECT_LOCKED_BY_OTHER_TASK))
            return false;
        // The swap empties the table in one step. The index goes with it, since its positions
        // would point past the end.
        old.swap(fProperties);
        fIndex.clear();
        // One link at a time, each value dropped after its own check: a
        // container held twice would otherwise never look collectable.
        StGraphLocker graphLock(IsSharedGraph());
        for (Entry& entry : old) {
            // Moving the value out releases it at the end of this iteration, right after its own
            // link is dropped.
            VJSONValue value(std::move(entry.second));
            _DisconnectValue(value);
        }
    }
    return true;
}

VJSONObject::NameValueList VJSONObject::GetInternalProperties() const
{
    StContainerLock lock(this);
    // Each pair is copied under the lock, so the caller gets a snapshot that later changes do not
    // affect.
    return NameValueList(fProperties.begin(), fProperties.end());
}

bool VJSONObject::IsEmpty() const
{
    StContainerLock lock(this);
    // A class getter counts as a property of every instance, so such an object is never empty,
    // even with no stored property.
    if (!fProperties.empty() || (fClass != nullptr && fClass->HasGetters()))
        return false;
    // Without an implementation, an empty table is enough. With one, the implementation has the
    // last word.
    return fImplementation == nullptr || fImplementation->IJSON_IsEmpty(this);
}

void VJSONObject::GetClassName(VString& out) const
{
    if (fImplementation) {
        VString name;
        // Only a done status with a non-empty name overrides the class and default names.
        if (fImplementation->IJSON_GetClassName(this, name) == eJSON_done && !name.IsEmpty()) {
            out = name;
            return;
        }
    }
    // The root "Object" names no class of its own: its instances are plain.
    if (!IsGenericObject()) {
        // IsGenericObject is false only when there is a class that is not the root, so fClass is
        // set here.
        out = fClass->GetName();
        return;
    }
    out.FromCString(_GetStorageLocker() != nullptr ? "Shared Object" : "Object");
}

VError VJSONObject::GetDescription(VString& out, bool shortForm, VDBLanguageContext* languageContext) const
{
    // Any status other than notHandled counts as the answer and gives 0, whatever out holds.
    if (fImplementation && fImplementation->IJSON_GetDescription(this, out, shortForm) != eJSON_notHandled)
        return 0;
    StContainerLock lock(this);
    // Quoted output; the short form cuts the text past 512 characters.
    VJSONWriter writer(languageContext, VJSONWriter::kFlag_Quoted | (shortForm ? VJSONWriter::kFlag_ShortForm : 0u));
    return writer.StringifyObject(this, out);
}

VError VJSONObject::MergeWith(const VJSONObject* other, bool onlyMissing)
{
    // Merging with null or with itself changes nothing and returns 0.
    if (other == nullptr || other == this)
        return 0;
    // Each of other's properties goes, in insertion order, through SetProperty, so this object's
    // implementation and class setters see it. A failed set is not reported.
    for (VJSONPropertyConstOrderedIterator i(other, 3); i.IsValid(); ++i) {
        // onlyMissing looks at own properties only, not at what an implementation would answer.
        if (!onlyMissing || !HasOwnProperty(i.GetName()))
            SetProperty(i.GetName(), i.GetValue());
    }
    return 0;
}

VError VJSONObject::Clone(VJSONValue& out, VJSONCloner& cloner) const
{
    bool needsProperties = false;
    VError error = _CloneWithoutProperties(out, cloner, &needsProperties);
    // On failure, or when the implementation made the whole copy, nothing is left to fill.
    if (error != 0 || !needsProperties)
        return error;
    return CloneProperties(cloner, out.GetObject());
}

VError VJSONObject::_CloneWithoutProperties(VJSONValue& out, VJSONCloner& cloner, bool* needsProperties) const
{
    *needsProperties = false;
    IJSONObject* implementation = nullptr;
    if (fImplementation) {
        // A cloned implementation returned with any status but done is released and not used.
        if (fImplementation->IJSON_CloneImpl(this, cloner, &implementation) != eJSON_done)
            ReleaseRefCountable(&implementation);
        // Without a cloned implementation, the implementation may make the whole copy. Any status
        // but notHandled ends here with its error.
        if (implementation == nullptr) {
            VError error = 0;
            EJSONStatus status = fImplementation->IJSON_Clone(this, cloner, out, &error);
            if (status != eJSON_notHandled)
                return error;
        }
    }
    // A plain object's copy stays plain: no class pointer, as for the source.
    VJSONObject* copy = new VJSONObject(fClass ? fClass->GetClassObject() : nullptr, implementation, nullptr, false);
    // The constructor retained the implementation, so the local reference is dropped.
    ReleaseRefCountable(&implementation);
    // Only the class data is carried over. The construction level and the under-construction mark
    // start fresh.
    copy->SetClassData(fClassData);
    // Copies of a shared tree form one new shared tree, under the cloner's
    // one locker.
    if (_GetStorageLocker() != nullptr)
        copy->_SetStorageLocker(cloner.GetStorageLockerAndAssignIfNecessary());
    out.SetObject(copy);
    // out now holds the copy, so the creator's reference is given up and out keeps the copy alive.
    copy->Release();
    *needsProperties = true;
    return 0;
}

VError VJSONObject::CloneProperties(VJSONCloner& cloner, VJSONObject* target) const
{
    // A null target gives 0 with nothing copied.
    if (target == nullptr)
        return 0;
    // The use of target's locker is held across the clear and the whole fill.
    VJSONUser user(target, false);
    target->ClearInternalProperties();
    for (VJSONPropertyConstOrderedIterator i(this, 3); i.IsValid(); ++i) {
        VJSONValue value = i.GetValue();
        // CloneValue replaces value with its copy, through the cloner, so a shared container is
        // copied once. The first error stops the fill and leaves target with the properties set so
        // far.
        VError error = cloner.CloneValue(value);
        if (error != 0)
            return error;
        // SetOwnProperty bypasses target's implementation.
        target->SetOwnProperty(i.GetName(), value);
    }
    return 0;
}

}  // namespace bkit
