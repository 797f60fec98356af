#!/usr/bin/env python3
"""scripts/check-mql against small sources: each thing it claims to refuse, refused for that
reason, and MQL that it must let through.

    check_mql_test.py CHECK_MQL HEADER...
"""
import contextlib
import importlib.machinery
import importlib.util
import io
import pathlib
import sys
import tempfile
import unittest

CHECK_MQL, HEADERS = sys.argv[1], [pathlib.Path(h) for h in sys.argv[2:]]
del sys.argv[1:]

loader = importlib.machinery.SourceFileLoader("check_mql", CHECK_MQL)
spec = importlib.util.spec_from_loader("check_mql", loader)
check_mql = importlib.util.module_from_spec(spec)
loader.exec_module(check_mql)

# (case, source, what the refusal says)
REFUSED = [
    ("std", "void F() { std::string s; }", "std:: is not MQL"),
    ("auto", "void F() { auto x = 1; }", "auto is not MQL"),
    ("nullptr", "bool F(int p) { return p == nullptr; }", "nullptr is not MQL"),
    ("arrow", "void F(int p) { p->x = 1; }", "-> (MQL reaches members"),
    ("lambda", "void F() { int g = [](int a) { return a; }(1); }", "a lambda is not MQL"),
    ("cast", "int F(double y) { return static_cast<int>(y); }", "a C++ cast is not MQL"),
    ("exception", "void F() { try { } catch(int e) { } }", "a C++ keyword is not MQL"),
    ("unsigned", "void F() { unsigned int u = 1; }", "a C++ keyword is not MQL"),
    ("long long", "void F() { long long v = 1; }", "long long is not MQL"),
    ("unknown name", "double F() { return floor(1.5); }",
     "'floor' is neither MQL nor declared here"),
    ("reference variable", "void F(int &a) { int &r = a; r = 2; }",
     "a reference variable is not MQL"),
    ("reference return", "int &F(int &a) { return a; }",
     "a function returning a reference is not MQL"),
    ("struct by value", "struct S { int a; };\nvoid F(const S s) { }",
     "S is passed by reference in MQL, not by value"),
    ("class by value, on its own line", "class C { public: int a; };\nvoid F(int n,\n       C c)\n  { }",
     "C is passed by reference in MQL, not by value"),
    ("array by value", "void F(double values[]) { }",
     "an array parameter is passed by reference in MQL"),
    ("member initialiser", "class C\n  {\npublic:\n   int a = 0;\n  };",
     "a member initialiser is not MQL"),
]

ALLOWED = """
struct S
  {
   int a;
  };
class C
  {
public:
   int a;
                     C(void) { a = 0; }
   void              Set(const int v) { a = v == 1 ? 2 : v; }
   bool              Same(const C &other) const { return a == other.a; }
  };
void F(S &s, int &n, const string text, double &values[], C &c)
  {
   int x = n & 3;
   s.a = x;
   c.Set(s.a);
  }
"""


def run(source):
    with tempfile.TemporaryDirectory() as folder:
        pathlib.Path(folder, "Case.mqh").write_text(source, encoding="utf-8")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_mql.check(folder, HEADERS)
        return code, out.getvalue()


class CheckMql(unittest.TestCase):
    def test_refuses_each_thing_for_its_reason(self):
        for case, source, reason in REFUSED:
            with self.subTest(case):
                code, out = run(source)
                self.assertEqual(code, 1, out)
                self.assertIn(reason, out)

    def test_lets_mql_through(self):
        code, out = run(ALLOWED)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
