/*
 * Checks how DemangledName::Parse splits the text of a demangled C++ symbol into declaring type,
 * method and parameter types. One table pairs input texts with the three expected parts, and one
 * loop parses each text and compares the parts separately. The rows go from plain functions
 * through templates, operators, lambdas and coroutine bodies to broken text, and no row expects an
 * exception. A new form of symbol needs just a new row.
 */
#include "core/DemangledName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using core::DemangledName;

// The rows fix what is dropped: return types, a trailing const, ABI tags, clone suffixes, the
// thunk prefix and the inline namespace in std::__n4861. Commas inside angle brackets or
// parentheses do not split, so void (*)(int, double) stays one parameter.
TEST(DemangledName, SplitsIntoDeclaringTypeMethodAndParameters) {
    struct Case {
        const char* demangled;
        // The scope before the last :: that lies outside brackets. It is a namespace for a free
        // function, as in ns::Free(double), and empty for a global one such as main.
        const char* declaringType;
        // Keeps template arguments and the whole operator name. In ns::operator< <int> the first <
        // belongs to the name and the second opens the arguments, so the method is operator<
        // <int>.
        const char* method;
        // Empty both for a bare name such as main and for an empty list. The char forms of
        // basic_string and basic_string_view are expected as std::string and std::string_view.
        std::vector<std::string> parameterTypes;
    };
    // Coroutine bodies take their parameters from the signature nested in the Frame* argument:
    // ns::Loader::Load gives std::string const& and int, not the frame. ns::Other, whose frame is
    // scoped in ns::Load and which has no clone suffix, keeps the frame as an ordinary parameter.
    const Case cases[] = {
        {"engine::Behaviour::StartCoroutine(engine::Task)",
         "engine::Behaviour",
         "StartCoroutine",
         {"engine::Task"}},
        {"aot::Log::Info(std::__cxx11::basic_string<char, std::char_traits<char>, "
         "std::allocator<char> > const&, std::basic_string_view<char, std::char_traits<char> >)",
         "aot::Log",
         "Info",
         {"std::string const&", "std::string_view"}},
        {"main", "", "main", {}},
        {"RunAll(int, char**)", "", "RunAll", {"int", "char**"}},
        {"ns::Free(double)", "ns", "Free", {"double"}},
        {"ns::W::Name[abi:cxx11]() const", "ns::W", "Name", {}},
        {"ns::Log(char const*, ...)", "ns", "Log", {"char const*", "..."}},
        {"std::vector<int, std::allocator<int> >::push_back(int const&)",
         "std::vector<int, std::allocator<int> >",
         "push_back",
         {"int const&"}},
        {"ns::Put(std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, "
         "std::allocator<char> >, std::allocator<std::__cxx11::basic_string<char, "
         "std::char_traits<char>, std::allocator<char> > > > const&, void (*)(int, double), "
         "std::function<void (int)>)",
         "ns",
         "Put",
         {"std::vector<std::string, std::allocator<std::string> > const&", "void (*)(int, double)",
          "std::function<void (int)>"}},
        {"std::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >::size() "
         "const",
         "std::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >",
         "size",
         {}},
        {"ns::Foo::operator()(int) const", "ns::Foo", "operator()", {"int"}},
        {"ns::W::operator<(ns::W const&) const", "ns::W", "operator<", {"ns::W const&"}},
        {"ns::W::operator<<(std::ostream&)", "ns::W", "operator<<", {"std::ostream&"}},
        {"ns::W::operator->() const", "ns::W", "operator->", {}},
        {"ns::W::operator>>=(int)", "ns::W", "operator>>=", {"int"}},
        {"bool ns::operator< <int>(std::vector<int, std::allocator<int> > const&, ns::W const&)",
         "ns",
         "operator< <int>",
         {"std::vector<int, std::allocator<int> > const&", "ns::W const&"}},
        {"ns::W::operator std::__cxx11::basic_string<char, std::char_traits<char>, "
         "std::allocator<char> >() const",
         "ns::W",
         "operator std::string",
         {}},
        {"operator new(unsigned long, void*)", "", "operator new", {"unsigned long", "void*"}},
        {"ns::Pool::operator delete[](void*)", "ns::Pool", "operator delete[]", {"void*"}},
        {"(anonymous namespace)::Helper::Run(long)",
         "(anonymous namespace)::Helper",
         "Run",
         {"long"}},
        {"ns::Widget::Run()::{lambda(int)#1}::operator()(int) const",
         "ns::Widget::Run()::{lambda(int)#1}",
         "operator()",
         {"int"}},
        {"void ns::Apply<ns::W>(ns::W&, void (*)(int))",
         "ns",
         "Apply<ns::W>",
         {"ns::W&", "void (*)(int)"}},
        {"void (*ns::Lookup<int>(char const*))(int)", "ns", "Lookup<int>", {"char const*"}},
        {"decltype (::new ((void*)(0)) char((declval<char const&>)())) std::construct_at<char, "
         "char const&>(char*, char const&)",
         "std",
         "construct_at<char, char const&>",
         {"char*", "char const&"}},
        {"std::iterator_traits<char const*>::difference_type std::distance<char const*>(char "
         "const*, char const*)",
         "std",
         "distance<char const*>",
         {"char const*", "char const*"}},
        {"non-virtual thunk to ns::Derived::Run(int)", "ns::Derived", "Run", {"int"}},
        {"ns::Loader::Load(int) [clone .actor]", "ns::Loader", "Load", {"int"}},
        {"std::__n4861::coroutine_handle<void>::resume() const",
         "std::coroutine_handle<void>",
         "resume",
         {}},
        // Coroutine bodies, as GCC names them: the frame's type is scoped in the coroutine.
        {"ns::Loader::Load(ns::Loader::Load(std::__cxx11::basic_string<char, "
         "std::char_traits<char>, std::allocator<char> > const&, int)::"
         "_ZN2ns6Loader4LoadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi.Frame*) "
         "[clone .actor]",
         "ns::Loader",
         "Load",
         {"std::string const&", "int"}},
        {"(anonymous namespace)::Wait((anonymous namespace)::Wait()::_ZN12_GLOBAL__N_14WaitEv."
         "Frame*) [clone .destroy]",
         "(anonymous namespace)",
         "Wait",
         {}},
        {"ns::Run()::{lambda(bool)#1}::operator()(ns::Run()::{lambda(bool)#1}::operator()(bool) "
         "const::_ZZN2ns3RunEvENKUlbE_clEb.Frame*) [clone .actor]",
         "ns::Run()::{lambda(bool)#1}",
         "operator()",
         {"bool"}},
        {"ns::Other(ns::Load(int)::_ZN2ns4LoadEi.Frame*)",
         "ns",
         "Other",
         {"ns::Load(int)::_ZN2ns4LoadEi.Frame*"}},
        {"ns::Big::Step(int) [clone .cold]", "ns::Big", "Step", {"int"}},
        // Broken or truncated text still gives a frame.
        {"", "", "", {}},
        {"ns::Broken(int", "ns", "Broken", {"int"}},
        {"a::b<c, d::(x", "a", "b<c, d::(x", {}},
        {"operator", "", "operator", {}},
        {"ns::f()::", "ns::f()", "", {}},
    };
    for (const auto& c : cases) {
        // The input itself labels the case, so a failure names the symbol instead of a row number.
        SCOPED_TRACE(c.demangled);
        auto frame = DemangledName::Parse(c.demangled);
        // EXPECT rather than ASSERT, so one wrong part hides neither the other two nor the rows
        // after it.
        EXPECT_EQ(frame.declaringType, c.declaringType);
        EXPECT_EQ(frame.method, c.method);
        EXPECT_EQ(frame.parameterTypes, c.parameterTypes);
    }
}
