#pragma once

// The qWAVE calls (qwave.dll) that put a socket's traffic to one peer in a quality-of-service
// flow. The compiler's own qos2.h uses its flow id type before it declares it and cannot be
// compiled, so the few calls the netplay socket needs are declared here.

#include <winsock2.h>

#include <windows.h>

namespace Common::QoSFlow
{
struct Version
{
  USHORT major;
  USHORT minor;
};

using FlowId = UINT32;

// The traffic types of a flow; netplay's messages are control traffic.
enum class TrafficType : int
{
  BestEffort = 0,
  Background = 1,
  ExcellentEffort = 2,
  AudioVideo = 3,
  Voice = 4,
  Control = 5,
};

// What QOSSetFlow changes.
enum class SetFlow : int
{
  TrafficType = 0,
  OutgoingRate = 1,
  OutgoingDSCPValue = 2,
};

// A flow the system does not adapt to the network's measured capacity.
constexpr DWORD kNonAdaptiveFlow = 0x00000002;

extern "C"
{
  WINBOOL WINAPI QOSCreateHandle(Version* version, HANDLE* handle);
  WINBOOL WINAPI QOSCloseHandle(HANDLE handle);
  WINBOOL WINAPI QOSAddSocketToFlow(HANDLE handle, SOCKET socket, sockaddr* destination,
                                    TrafficType traffic_type, DWORD flags, FlowId* flow_id);
  WINBOOL WINAPI QOSRemoveSocketFromFlow(HANDLE handle, SOCKET socket, FlowId flow_id, DWORD flags);
  WINBOOL WINAPI QOSSetFlow(HANDLE handle, FlowId flow_id, SetFlow operation, ULONG size,
                            void* buffer, DWORD flags, OVERLAPPED* overlapped);
}
} // namespace Common::QoSFlow
