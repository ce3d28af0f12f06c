/*
 * Checks the component container: registration under a key or under the interface name, singleton
 * and transient life styles with release, and lookup by key and by interface. It also covers the
 * choice of constructor from a class's constructor table, errors raised while constructing,
 * concurrent singleton creation and the process-wide container. TValueSvc, TDerivedSvc, TOtherSvc
 * and TFailingSvc each publish a TClassInfo through ClassType, listing constructor entries and a
 * plain factory. The tests register these classes and read results through IValueSvc. GCreated
 * counts constructions so the concurrency test can see how many objects were built.
 */
#include "foundation/registry/windsor_container.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class IValueSvc : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "IValueSvc";
    // Together with InterfaceName this identifies the interface; the name becomes the key when a
    // component is registered without one.
    static constexpr TGUID IID = {0x1F0E0001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
    virtual int Value() const = 0;
    virtual std::string Text() const = 0;
};

class IOtherSvc : public virtual IInterface {
public:
    static constexpr const char* InterfaceName = "IOtherSvc";
    static constexpr TGUID IID = {0x1F0E0002, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
};

// Counts every TValueSvc construction; it is atomic because the concurrency test constructs from
// several threads.
std::atomic<int> GCreated{0};

// Constructors: plain, (Integer), (string, Integer), and a class method that
// takes an Integer too but must never be chosen.
class TValueSvc : public IValueSvc {
public:
    TValueSvc() { ++GCreated; }
    // The text defaults to "int", which is what the integer cases expect.
    explicit TValueSvc(int v, std::string how = "int") : FValue(v), FText(std::move(how)) { ++GCreated; }
    int Value() const override { return FValue; }
    std::string Text() const override { return FText; }

    static TClass ClassType() {
        // Each entry gives the declaring class, the parameter types, a flag set here only on the
        // class-method entry, and a factory taking the arguments. The last lambda is the plain
        // construction used when no entry fits.
        static const TClassInfo info{
            "TValueSvc",
            {
                {"TObject", {}, false, [](IWindsorContainer&, const std::vector<TValue>&) {
                     // This entry is inherited, so the tests expect it never to be chosen while
                     // TValueSvc declares entries of its own.
                     return std::make_shared<TValueSvc>(-1, "inherited");
                 }},
                {"TVALUESVC", {TypeInfos::Integer}, true, [](IWindsorContainer&, const std::vector<TValue>&) {
                     return std::make_shared<TValueSvc>(-2, "class method");
                 }},
                {"TValueSvc", {TypeInfos::Integer}, false,
                 [](IWindsorContainer&, const std::vector<TValue>& a) {
                     return std::make_shared<TValueSvc>(static_cast<int>(a[0].AsOrdinal()));
                 }},
                // A parameter of class type is not counted: this one takes one text.
                {"TValueSvc", {TypeInfos::String, {TTypeKind::tkClass, "TComponent"}}, false,
                 [](IWindsorContainer&, const std::vector<TValue>& a) {
                     // Produces 7 with the given text, the result the text-argument case expects.
                     return std::make_shared<TValueSvc>(7, a[0].AsString());
                 }},
            },
            [](IWindsorContainer&) { return std::make_shared<TValueSvc>(); }};
        return &info;
    }

private:
    int FValue = 0;
    std::string FText = "plain";
};

// Declares no constructor of its own: the inherited ones are the candidates.
class TDerivedSvc : public TValueSvc {
public:
    using TValueSvc::TValueSvc;
    // Every entry here is declared by an ancestor, so with no own entries these become the
    // candidates.
    static TClass ClassType() {
        static const TClassInfo info{
            "TDerivedSvc",
            {{"TObject", {{TTypeKind::tkClass, "TComponent"}}, false,
              [](IWindsorContainer&, const std::vector<TValue>&) {
                  return std::make_shared<TDerivedSvc>(-1, "inherited, no simple parameter");
              }},
             {"TValueSvc", {TypeInfos::Integer}, false,
              [](IWindsorContainer&, const std::vector<TValue>& a) {
                  return std::make_shared<TDerivedSvc>(static_cast<int>(a[0].AsOrdinal()), "inherited int");
              }}},
            [](IWindsorContainer&) { return std::make_shared<TDerivedSvc>(); }};
        return &info;
    }
};

// Implements only IOtherSvc.
class TOtherSvc : public IOtherSvc {
public:
    static TClass ClassType() {
        // No constructor entries, only the plain factory.
        static const TClassInfo info{"TOtherSvc", {}, [](IWindsorContainer&) { return std::make_shared<TOtherSvc>(); }};
        return &info;
    }
};

class TFailingSvc : public IValueSvc {
public:
    // The plain factory reaches this constructor, so resolving the class raises this error.
    TFailingSvc() { throw Exception("constructor failed"); }
    int Value() const override { return 0; }
    std::string Text() const override { return {}; }
    static TClass ClassType() {
        static const TClassInfo info{"TFailingSvc", {}, [](IWindsorContainer&) { return std::make_shared<TFailingSvc>(); }};
        return &info;
    }
};

const TInterfaceType& ValueSvc = InterfaceTypeOf<IValueSvc>();
const TInterfaceType& OtherSvc = InterfaceTypeOf<IOtherSvc>();

class Registry : public ::testing::Test {
protected:
    // A fresh container per test, so keys never collide between tests.
    std::shared_ptr<TWindsorContainer> FC = std::make_shared<TWindsorContainer>();
};

TEST_F(Registry, KeysAreUniqueAndFirstRegistrationStays) {
    // {5} are the constructor arguments, which select the integer constructor.
    FC->AddComponent("FileService", ValueSvc, TValueSvc::ClassType(), lsTransient, {5});
    try {
        FC->AddComponent("FileService", OtherSvc, TOtherSvc::ClassType(), lsSingleton);
        FAIL() << "second registration accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Component has added");
    }
    // The rejected second registration changed nothing: the first still gives 5.
    EXPECT_EQ(FC->ResolveAs<IValueSvc>("FileService")->Value(), 5);
    // Keys are case sensitive; the interface form uses the interface's name.
    FC->AddComponent("fileservice", ValueSvc, TValueSvc::ClassType(), lsTransient);
    // With no key given, the component is stored under IValueSvc, the InterfaceName.
    FC->AddComponent(ValueSvc, TValueSvc::ClassType(), lsSingleton);
    EXPECT_TRUE(FC->HasService("IValueSvc"));
    // A second registration under the same interface name is rejected like a duplicate key.
    EXPECT_THROW(FC->AddComponent(ValueSvc, TOtherSvc::ClassType(), lsSingleton), Exception);
}

TEST_F(Registry, LifeStylesAndRelease) {
    FC->AddComponent("single", ValueSvc, TValueSvc::ClassType(), lsSingleton);
    FC->AddComponent("trans", ValueSvc, TValueSvc::ClassType(), lsTransient);

    auto s1 = FC->Resolve("single");
    // A singleton resolves to the same pointer each time, while each transient resolution builds a
    // new object.
    EXPECT_EQ(s1, FC->Resolve("single"));
    EXPECT_NE(FC->Resolve("trans"), FC->Resolve("trans"));

    // ReleaseService returns true only when a cached instance was dropped, hence false the second
    // time, for transients and for unknown keys.
    EXPECT_TRUE(FC->ReleaseService("single"));
    EXPECT_FALSE(FC->ReleaseService("single")) << "nothing cached any more";
    EXPECT_FALSE(FC->ReleaseService("trans")) << "transients are never cached";
    EXPECT_FALSE(FC->ReleaseService("unknown"));
    auto s2 = FC->Resolve("single");
    EXPECT_NE(s1, s2) << "a release makes the next resolution create anew";
    // Release by interface finds "single", the first registration, whose new instance s2 is
    // cached.
    EXPECT_TRUE(FC->ReleaseService(ValueSvc));
}

TEST_F(Registry, FindingByKeyAndInterface) {
    FC->AddComponent("a", ValueSvc, TValueSvc::ClassType(), lsTransient, {1});
    FC->AddComponent("o", OtherSvc, TOtherSvc::ClassType(), lsTransient);
    FC->AddComponent("b", ValueSvc, TValueSvc::ClassType(), lsTransient, {2});
    FC->AddComponent("c", ValueSvc, TDerivedSvc::ClassType(), lsTransient, {3});

    // Without a key, the first registration of the interface answers: here "a" with argument 1.
    EXPECT_EQ(FC->ResolveAs<IValueSvc>()->Value(), 1) << "first registration of the interface";
    // A key registered for another interface resolves to nothing.
    EXPECT_EQ(FC->Resolve("o", ValueSvc), nullptr) << "key registered for another interface";
    EXPECT_NE(FC->Resolve("o", OtherSvc), nullptr);
    EXPECT_EQ(FC->Resolve("missing"), nullptr);
    EXPECT_FALSE(FC->HasService("missing"));
    EXPECT_TRUE(FC->HasService(OtherSvc));

    // Lists the interface's registrations in the order they were added, each with its key and
    // class.
    auto list = FC->GetServiceList(ValueSvc);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Key, "a");
    EXPECT_EQ(list[1].Key, "b");
    EXPECT_EQ(list[2].Key, "c");
    EXPECT_EQ(list[2].Implement, TDerivedSvc::ClassType());

    TWindsorContainer empty;
    EXPECT_EQ(empty.Resolve(ValueSvc), nullptr);
    EXPECT_FALSE(empty.HasService(ValueSvc));
}

TEST_F(Registry, ObjectWithoutTheServiceResolvesToNone) {
    FC->AddComponent("wrong", ValueSvc, TOtherSvc::ClassType(), lsSingleton);
    // TOtherSvc does not implement IValueSvc, so resolution gives nothing and no singleton is
    // kept.
    EXPECT_EQ(FC->Resolve("wrong"), nullptr);
    EXPECT_FALSE(FC->ReleaseService("wrong")) << "nothing was cached";
}

TEST_F(Registry, ConstructorChoice) {
    struct Case {
        const char* name;
        TClass cls;
        std::vector<TValue> args;
        int value;
        const char* text;
    };
    // Text "5" is not an integer, so the entry with a text and a class-type parameter wins and
    // gives 7 with "5". An int64_t argument does not match Integer. With no arguments TValueSvc
    // falls back to plain construction, while TDerivedSvc picks the entry whose only parameter is
    // of class type.
    const Case cases[] = {
        {"no arguments, every own constructor has simple parameters: plain construction", TValueSvc::ClassType(),
         {}, 0, "plain"},
        {"one integer", TValueSvc::ClassType(), {5}, 5, "int"},
        {"text instead of integer: plain construction", TValueSvc::ClassType(), {"5"}, 7, "5"},
        {"64-bit integer is another type: plain construction", TValueSvc::ClassType(), {int64_t{5}}, 0, "plain"},
        {"two arguments fit nothing", TValueSvc::ClassType(), {5, 6}, 0, "plain"},
        {"inherited constructors when the class declares none", TDerivedSvc::ClassType(), {9}, 9, "inherited int"},
        {"no arguments pick a constructor without simple parameters", TDerivedSvc::ClassType(), {}, -1,
         "inherited, no simple parameter"},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string key = "k" + std::to_string(i++);
        FC->AddComponent(key, ValueSvc, c.cls, lsTransient, c.args);
        auto svc = FC->ResolveAs<IValueSvc>(key);
        ASSERT_NE(svc, nullptr) << c.name;
        EXPECT_EQ(svc->Value(), c.value) << c.name;
        EXPECT_EQ(svc->Text(), c.text) << c.name;
    }
    // Inherited constructors are no candidates while the class declares its own.
    EXPECT_EQ(TWindsorContainer::ChooseConstructor(TValueSvc::ClassType(), {}), nullptr);
}

TEST_F(Registry, ConstructorErrorPassesAndNothingIsCached) {
    FC->AddComponent("f", ValueSvc, TFailingSvc::ClassType(), lsSingleton);
    // The constructor's exception passes out of Resolve, and the singleton is not cached.
    EXPECT_THROW(FC->Resolve("f"), Exception);
    EXPECT_FALSE(FC->ReleaseService("f"));
}

TEST_F(Registry, ConcurrentResolutionsShareOneSingleton) {
    FC->AddComponent("s", ValueSvc, TValueSvc::ClassType(), lsSingleton, {1});
    const int before = GCreated.load();
    std::vector<std::shared_ptr<IInterface>> got(8);
    std::vector<std::thread> threads;
    // Eight threads resolve the same singleton at once; exactly one construction must happen, and
    // every thread gets the same pointer.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = FC->Resolve("s"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(GCreated.load() - before, 1);
    for (auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST(ProcessRegistry, SetAndRelease) {
    // The process-wide container starts unset here and can be cleared again with nullptr.
    EXPECT_EQ(WindsorContainer(), nullptr);
    auto c = std::make_shared<TWindsorContainer>();
    SetWindsorContainer(c);
    EXPECT_EQ(WindsorContainer(), c);
    SetWindsorContainer(nullptr);
    EXPECT_EQ(WindsorContainer(), nullptr);
}

} // namespace
