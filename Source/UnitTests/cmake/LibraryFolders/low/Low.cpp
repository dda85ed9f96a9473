// Does nothing but return 0, whatever the program's state.
int Low()
{
  return 0;
}
