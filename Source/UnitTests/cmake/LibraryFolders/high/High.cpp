// Returns 0 and neither reads nor changes any state.
int High()
{
  return 0;
}
