// Gives back 0 on each call and keeps no state.
int Loose()
{
  return 0;
}
