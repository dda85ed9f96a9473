// Empty program of the link checks (cmake/VelmoraLinkGraph.cmake): the libraries linked into
// it whole must find every symbol they use in the libraries they declare.
int main()
{
  return 0;
}
