// What the MQL check must refuse: C++ that MetaEditor would not compile.
void Bad()
{
   auto x = nullptr;
   double y = floor(1.5);
   int z = static_cast<int>(y);
}
