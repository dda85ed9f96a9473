// Takes no arguments, has no side effects and returns 0.
int Inner()
{
  return 0;
}
