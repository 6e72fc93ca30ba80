// The COM object template of the shared vocabulary: reference counting, the
// interfaces it answers, and MakeComObject's one first reference.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "common/com_object.h"
#include "ref_count.h"

namespace {

using Microsoft::WRL::ComPtr;

// A filter-shaped object whose destruction the test can see.
class Probe : public ComObject<IBaseFilter, IAMFilterMiscFlags> {
public:
    explicit Probe(bool* destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { *m_destroyed = true; }

    STDMETHODIMP GetClassID(CLSID* clsid) override {
        *clsid = CLSID_NULL;
        return S_OK;
    }
    STDMETHODIMP Stop() override { return S_OK; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
        *state = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
        *clock = nullptr;
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

private:
    bool* m_destroyed;
};

TEST(ComObject, MakeComObjectHoldsTheOnlyReferenceAndTheLastReleaseDestroys) {
    bool destroyed = false;
    ComPtr<Probe> probe = MakeComObject<Probe>(&destroyed);
    ASSERT_TRUE(probe);
    EXPECT_EQ(RefCount(static_cast<IBaseFilter*>(probe.Get())), 1u);
    ComPtr<IBaseFilter> second = probe;
    EXPECT_EQ(RefCount(second.Get()), 2u);
    probe.Reset();
    EXPECT_FALSE(destroyed) << "a reference is still held";
    second.Reset();
    EXPECT_TRUE(destroyed) << "the last Release destroys the object";
}

struct QueryCase {
    const char* name;
    const IID* iid;
    HRESULT expected;
};

class ComObjectQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ComObjectQuery, AnswersListedInterfacesAndTheirParentsOnly) {
    const QueryCase& c = GetParam();
    bool destroyed = false;
    {
        ComPtr<Probe> probe = MakeComObject<Probe>(&destroyed);
        ASSERT_TRUE(probe);
        void* out = reinterpret_cast<void*>(1);
        const HRESULT hr = probe->QueryInterface(*c.iid, &out);
        EXPECT_EQ(hr, c.expected);
        if (SUCCEEDED(hr)) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(RefCount(static_cast<IUnknown*>(out)), 2u) << "the answer holds a reference";
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr) << "a refusal clears the output";
        }
        EXPECT_EQ(probe->QueryInterface(*c.iid, nullptr), E_POINTER);
        EXPECT_EQ(RefCount(static_cast<IBaseFilter*>(probe.Get())), 1u) << "no reference leaked";
    }
    EXPECT_TRUE(destroyed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComObjectQuery,
    ::testing::Values(QueryCase{"Unknown", &IID_IUnknown, S_OK},
                      QueryCase{"Listed", &IID_IBaseFilter, S_OK},
                      QueryCase{"SecondListed", &IID_IAMFilterMiscFlags, S_OK},
                      QueryCase{"Parent", &IID_IMediaFilter, S_OK},
                      QueryCase{"Grandparent", &IID_IPersist, S_OK},
                      QueryCase{"Unlisted", &IID_IPin, E_NOINTERFACE},
                      QueryCase{"UnlistedSibling", &IID_IPersistStream, E_NOINTERFACE}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST(ComObject, IdentityIsOneUnknownForEveryInterface) {
    bool destroyed = false;
    ComPtr<Probe> probe = MakeComObject<Probe>(&destroyed);
    ASSERT_TRUE(probe);
    ComPtr<IUnknown> viaFilter, viaFlags;
    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_EQ(probe.As(&flags), S_OK);
    ASSERT_EQ(static_cast<IBaseFilter*>(probe.Get())->QueryInterface(IID_PPV_ARGS(&viaFilter)),
              S_OK);
    ASSERT_EQ(flags->QueryInterface(IID_PPV_ARGS(&viaFlags)), S_OK);
    EXPECT_EQ(viaFilter.Get(), viaFlags.Get());
}

}  // namespace
