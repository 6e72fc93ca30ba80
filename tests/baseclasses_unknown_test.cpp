// CUnknown's aggregation and the live-object and lock counts behind DllCanUnloadNow.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>

#include "baseclasses/class_factory.h"
#include "baseclasses/unknown.h"
#include "common/com_object.h"
#include "ref_count.h"

namespace {

const CLSID kThingClsid = {
    0x1c0ffee0, 0x1234, 0x4abc, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

class CThing : public CUnknown, public IPersist {
public:
    explicit CThing(IUnknown* outer) : CUnknown("CThing", outer) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        *clsid = kThingClsid;
        return S_OK;
    }
};

// An outer object that hands IPersist out of its inner object.
class Outer : public ComObject<IUnknown> {
public:
    Outer() = default;
    ~Outer() override = default;
    CThing* inner = nullptr;

protected:
    // The inner object's delegating IPersist, whose reference counts on this object.
    void* QueryOther(REFIID riid) override {
        if (riid != IID_IPersist || !inner) return nullptr;
        void* persist = nullptr;
        if (FAILED(inner->NonDelegatingQueryInterface(riid, &persist))) return nullptr;
        static_cast<IUnknown*>(persist)->Release();  // QueryInterface takes its own
        return persist;
    }
};

TEST(Unknown, AggregatedInterfacesDelegateToTheOuterObject) {
    const Microsoft::WRL::ComPtr<Outer> outer = MakeComObject<Outer>();
    ASSERT_TRUE(outer);
    outer->inner = new CThing(outer.Get());
    outer->inner->NonDelegatingAddRef();  // the outer's reference on its inner object

    IPersist* persist = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(RefCount(outer.Get()), 2u) << "the interface's reference is the outer's";
    IUnknown* identity = nullptr;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(outer.Get())) << "COM identity is the outer object";
    identity->Release();
    persist->Release();
    EXPECT_EQ(RefCount(outer.Get()), 1u);

    // The non-delegating IUnknown is the inner object's own.
    IUnknown* innerUnknown = nullptr;
    ASSERT_EQ(outer->inner->NonDelegatingQueryInterface(IID_IUnknown,
                                                        reinterpret_cast<void**>(&innerUnknown)),
              S_OK);
    EXPECT_NE(innerUnknown, static_cast<IUnknown*>(outer.Get()));
    EXPECT_EQ(innerUnknown->Release(), 1u);
    EXPECT_EQ(outer->inner->NonDelegatingRelease(), 0u);
    outer->inner = nullptr;
    EXPECT_EQ(RefCount(outer.Get()), 1u);
}

TEST(Unknown, NonAggregatedObjectIsItsOwnIdentity) {
    CThing* thing = new CThing(nullptr);
    IPersist* persist = nullptr;
    ASSERT_EQ(thing->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)),
              S_OK);
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(thing->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(thing->NonDelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(&a)),
              E_NOINTERFACE);
    EXPECT_EQ(a, nullptr);
    b->Release();
    persist->Release();
    EXPECT_EQ(persist->Release(), 0u);
}

TEST(Unknown, LiveObjectsAndServerLocksKeepTheModuleLoaded) {
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    CThing* thing = new CThing(nullptr);
    thing->NonDelegatingAddRef();
    EXPECT_EQ(CUnknown::ObjectCount(), 1);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    thing->NonDelegatingRelease();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    CFactoryTemplate tmpl = {L"Thing", &kThingClsid, nullptr, nullptr, nullptr};
    CClassFactory* factory = new CClassFactory(&tmpl);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live factory";
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    IUnknown* made = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made)),
              E_UNEXPECTED)
        << "a template without a creation function";
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a server lock";

    CClassFactory* other = new CClassFactory(&tmpl);
    EXPECT_EQ(other->LockServer(FALSE), S_OK);
    EXPECT_EQ(other->LockServer(FALSE), S_OK) << "one unlock too many";
    other->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "an extra unlock does not pin the module";
    other = new CClassFactory(&tmpl);
    EXPECT_EQ(other->LockServer(TRUE), S_OK);
    EXPECT_EQ(other->LockServer(FALSE), S_OK);
    other->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "lock and unlock balance";
}

}  // namespace
