// A stand-in libvulkan.so.1 for the loader tests: it forwards to the system loader, hides the
// commands that VELMORA_VK_SHIM_HIDE names (comma-separated, read at every lookup), counts calls,
// and on request fails queue submissions or reports another buffer-image granularity. The object
// creations of the failing table fail with VK_ERROR_OUT_OF_DEVICE_MEMORY while
// VELMORA_VK_SHIM_FAIL names them (read at every call). Its exports are resolved through GNU
// indirect functions, so a hidden export is absent to dlsym as well.

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

// Keeps a symbol in the library's dynamic table even if the build hides symbols by default.
#define SHIM_EXPORT __attribute__((visibility("default")))

// Handle of the system loader, NULL if it could not be opened. The two lookup functions below it
// come from this handle and serve each command the shim does not wrap.
static void* s_real;
static PFN_vkGetInstanceProcAddr s_real_gipa;
static PFN_vkGetDeviceProcAddr s_real_gdpa;
// The s_real_ pointers of wrapped commands are filled when the command is looked up through the
// shim, not at load. There is one slot per command for the whole process, so the latest lookup
// decides where the wrapper forwards.
static PFN_vkQueueSubmit s_real_queue_submit;
static PFN_vkQueuePresentKHR s_real_queue_present;
static PFN_vkGetPhysicalDeviceProperties s_real_get_properties;
static PFN_vkCmdPipelineBarrier s_real_pipeline_barrier;
// How many of the coming submissions are still to fail. It is atomic, like the counters, because a
// program may submit from a worker thread while the test thread sets or reads it.
static atomic_int s_fail_submits;
// Nothing resets the call counters, so a test that wants the calls of one step has to compare the
// values before and after it.
static atomic_uint s_submit_calls;
static atomic_uint s_present_calls;
static atomic_uint s_create_instance_calls;
static atomic_uint s_query_results_calls;
static PFN_vkGetQueryPoolResults s_real_get_query_pool_results;
static atomic_uint s_pipeline_barrier_calls;

__attribute__((constructor)) static void ShimOpen(void)
{
  // RTLD_LOCAL keeps the system loader's exports, which bear the same names as the shim's, out of
  // the global symbol scope. The path is a macro the build has to supply.
  s_real = dlopen(VELMORA_SYSTEM_VULKAN, RTLD_NOW | RTLD_LOCAL);
  if (s_real)
  {
    s_real_gipa = (PFN_vkGetInstanceProcAddr)dlsym(s_real, "vkGetInstanceProcAddr");
    s_real_gdpa = (PFN_vkGetDeviceProcAddr)dlsym(s_real, "vkGetDeviceProcAddr");
  }
}

__attribute__((destructor)) static void ShimClose(void)
{
  if (s_real)
    dlclose(s_real);
}

// Tells whether name is one whole item of the comma-separated list in the variable. An unset or
// empty variable lists nothing.
static int Listed(const char* variable, const char* name)
{
  const char* list = getenv(variable);
  const size_t length = strlen(name);
  while (list && *list)
  {
    const char* end = strchr(list, ',');
    const size_t item = end ? (size_t)(end - list) : strlen(list);
    // Comparing the lengths first rules out prefixes: the item vkQueueSubmit has 13 characters, so
    // it does not match vkQueueSubmit2 with 14. Blanks are not trimmed, so a space after a comma
    // becomes part of the item and prevents a match.
    if (item == length && strncmp(list, name, length) == 0)
      return 1;
    // After the last item the pointer becomes NULL and ends the loop; a trailing comma leaves an
    // empty rest, which ends it as well.
    list = end ? end + 1 : NULL;
  }
  return 0;
}

static int Hidden(const char* name)
{
  return Listed("VELMORA_VK_SHIM_HIDE", name);
}

static void* Real(const char* name)
{
  return s_real ? dlsym(s_real, name) : NULL;
}

static VKAPI_ATTR VkResult VKAPI_CALL ShimCreateInstance(const VkInstanceCreateInfo* info,
                                                         const VkAllocationCallbacks* allocator,
                                                         VkInstance* instance)
{
  // Counted before forwarding, so attempts that fail are included.
  atomic_fetch_add(&s_create_instance_calls, 1);
  return ((PFN_vkCreateInstance)Real("vkCreateInstance"))(info, allocator, instance);
}

static VKAPI_ATTR VkResult VKAPI_CALL ShimEnumerateInstanceExtensionProperties(
    const char* layer, uint32_t* count, VkExtensionProperties* properties)
{
  return ((PFN_vkEnumerateInstanceExtensionProperties)Real(
      "vkEnumerateInstanceExtensionProperties"))(layer, count, properties);
}

static VKAPI_ATTR VkResult VKAPI_CALL
ShimEnumerateInstanceLayerProperties(uint32_t* count, VkLayerProperties* properties)
{
  return ((PFN_vkEnumerateInstanceLayerProperties)Real("vkEnumerateInstanceLayerProperties"))(
      count, properties);
}

static VKAPI_ATTR VkResult VKAPI_CALL ShimEnumerateInstanceVersion(uint32_t* version)
{
  return ((PFN_vkEnumerateInstanceVersion)Real("vkEnumerateInstanceVersion"))(version);
}

static VKAPI_ATTR VkResult VKAPI_CALL ShimQueueSubmit(VkQueue queue, uint32_t count,
                                                      const VkSubmitInfo* submits, VkFence fence)
{
  // Submissions that are made to fail count too. They never reach the driver, so their fence is
  // not signalled and their command buffers do not run.
  atomic_fetch_add(&s_submit_calls, 1);
  int remaining = atomic_load(&s_fail_submits);
  while (remaining > 0)
  {
    // Claims one failure. With the count at 2, two submissions return VK_ERROR_DEVICE_LOST while
    // it goes 2, 1, 0, and the third is forwarded. If another thread changed the count first, the
    // exchange fails and reloads remaining, so the loop tests the new value and the count cannot
    // drop below zero.
    if (atomic_compare_exchange_weak(&s_fail_submits, &remaining, remaining - 1))
      return VK_ERROR_DEVICE_LOST;
  }
  return s_real_queue_submit(queue, count, submits, fence);
}

static VKAPI_ATTR VkResult VKAPI_CALL ShimQueuePresentKHR(VkQueue queue,
                                                          const VkPresentInfoKHR* info)
{
  atomic_fetch_add(&s_present_calls, 1);
  // The lookup hands out this wrapper even if the device has no such command, hence the test for a
  // missing one.
  return s_real_queue_present ? s_real_queue_present(queue, info) : VK_ERROR_SURFACE_LOST_KHR;
}

// Device-level creations that can be made to fail: one wrapper each, over the real command.
#define SHIM_FAILING_CREATE(name, info_type, object_type)                                          \
  static PFN_##name s_real_##name;                                                                 \
  static VKAPI_ATTR VkResult VKAPI_CALL Shim_##name(VkDevice device, const info_type* info,        \
                                                    const VkAllocationCallbacks* allocator,        \
                                                    object_type* object)                           \
  {                                                                                                \
    if (Listed("VELMORA_VK_SHIM_FAIL", #name))                                                     \
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;                                                        \
    return s_real_##name(device, info, allocator, object);                                         \
  }

// Each line defines a pointer to the real command and a wrapper around it. When the command is
// listed as failing, the wrapper returns before the driver is called and leaves the output handle
// untouched. A command added here also needs a line in FailingCommand, or no lookup will ever
// return its wrapper.
SHIM_FAILING_CREATE(vkCreateSampler, VkSamplerCreateInfo, VkSampler)
SHIM_FAILING_CREATE(vkCreateCommandPool, VkCommandPoolCreateInfo, VkCommandPool)
SHIM_FAILING_CREATE(vkCreateQueryPool, VkQueryPoolCreateInfo, VkQueryPool)
SHIM_FAILING_CREATE(vkCreateBufferView, VkBufferViewCreateInfo, VkBufferView)
SHIM_FAILING_CREATE(vkCreateDescriptorPool, VkDescriptorPoolCreateInfo, VkDescriptorPool)

#define SHIM_FAILING_LOOKUP(name)                                                                  \
  if (strcmp(requested, #name) == 0)                                                               \
  {                                                                                                \
    s_real_##name = (PFN_##name)s_real_gdpa(device, requested);                                    \
    return s_real_##name ? (PFN_vkVoidFunction)Shim_##name : NULL;                                 \
  }

static PFN_vkVoidFunction FailingCommand(VkDevice device, const char* requested)
{
  // Each line compares the requested name and returns on a match, after storing the real pointer
  // that the wrapper will call. A command the device lacks gives NULL, so the wrapper cannot be
  // reached without something to forward to.
  SHIM_FAILING_LOOKUP(vkCreateSampler)
  SHIM_FAILING_LOOKUP(vkCreateCommandPool)
  SHIM_FAILING_LOOKUP(vkCreateQueryPool)
  SHIM_FAILING_LOOKUP(vkCreateBufferView)
  SHIM_FAILING_LOOKUP(vkCreateDescriptorPool)
  return NULL;
}

static VKAPI_ATTR VkResult VKAPI_CALL ShimGetQueryPoolResults(VkDevice device, VkQueryPool pool,
                                                              uint32_t first, uint32_t count,
                                                              size_t size, void* data,
                                                              VkDeviceSize stride,
                                                              VkQueryResultFlags flags)
{
  // Every call counts, whatever it returns, so polling a query that is not ready yet raises the
  // number each time.
  atomic_fetch_add(&s_query_results_calls, 1);
  return s_real_get_query_pool_results(device, pool, first, count, size, data, stride, flags);
}

// VELMORA_VK_SHIM_GRANULARITY replaces the buffer-image granularity the device reports.
static VKAPI_ATTR void VKAPI_CALL ShimGetPhysicalDeviceProperties(VkPhysicalDevice gpu,
                                                                  VkPhysicalDeviceProperties* out)
{
  // The real call fills the whole structure, so it has to run first; the other way round it would
  // overwrite the replacement.
  s_real_get_properties(gpu, out);
  const char* granularity = getenv("VELMORA_VK_SHIM_GRANULARITY");
  // Read as a decimal number: "1024" reports 1024. With the variable unset the device's own value
  // stays.
  if (granularity)
    out->limits.bufferImageGranularity = strtoull(granularity, NULL, 10);
}

static VKAPI_ATTR void VKAPI_CALL ShimCmdPipelineBarrier(
    VkCommandBuffer command_buffer, VkPipelineStageFlags src_stages,
    VkPipelineStageFlags dst_stages, VkDependencyFlags flags, uint32_t memory_count,
    const VkMemoryBarrier* memory, uint32_t buffer_count, const VkBufferMemoryBarrier* buffers,
    uint32_t image_count, const VkImageMemoryBarrier* images)
{
  // Counts commands, not barriers: one call carrying three image barriers adds 1.
  atomic_fetch_add(&s_pipeline_barrier_calls, 1);
  s_real_pipeline_barrier(command_buffer, src_stages, dst_stages, flags, memory_count, memory,
                          buffer_count, buffers, image_count, images);
}

// Declared ahead because OwnCommand returns its address before the definition.
static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ShimGetDeviceProcAddr(VkDevice device,
                                                                      const char* name);

// The commands the shim answers itself, whatever the level they are asked at.
static PFN_vkVoidFunction OwnCommand(const char* name)
{
  if (strcmp(name, "vkCreateInstance") == 0)
    return (PFN_vkVoidFunction)ShimCreateInstance;
  if (strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0)
    return (PFN_vkVoidFunction)ShimEnumerateInstanceExtensionProperties;
  if (strcmp(name, "vkEnumerateInstanceLayerProperties") == 0)
    return (PFN_vkVoidFunction)ShimEnumerateInstanceLayerProperties;
  if (strcmp(name, "vkEnumerateInstanceVersion") == 0)
    return (PFN_vkVoidFunction)ShimEnumerateInstanceVersion;
  // A caller that obtained the real vkGetDeviceProcAddr through the instance would look up its
  // device commands past the shim, and none of the device-level wrappers would take effect.
  if (strcmp(name, "vkGetDeviceProcAddr") == 0)
    return (PFN_vkVoidFunction)ShimGetDeviceProcAddr;
  return NULL;
}

static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ShimGetInstanceProcAddr(VkInstance instance,
                                                                        const char* name);

// The wrappers for submission, presentation, barriers, query results and the failing creations are
// handed out here alone. The same names asked through vkGetInstanceProcAddr go to the system
// loader and are neither counted nor made to fail.
static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ShimGetDeviceProcAddr(VkDevice device,
                                                                      const char* name)
{
  // Tested before the wrappers, so hiding a command wins over wrapping it.
  if (Hidden(name))
    return NULL;
  if (strcmp(name, "vkQueueSubmit") == 0)
  {
    // The real pointer is stored before the wrapper is returned, because the wrapper calls it
    // without a test.
    s_real_queue_submit = (PFN_vkQueueSubmit)s_real_gdpa(device, name);
    return (PFN_vkVoidFunction)ShimQueueSubmit;
  }
  if (strcmp(name, "vkGetQueryPoolResults") == 0)
  {
    s_real_get_query_pool_results = (PFN_vkGetQueryPoolResults)s_real_gdpa(device, name);
    return (PFN_vkVoidFunction)ShimGetQueryPoolResults;
  }
  if (strcmp(name, "vkQueuePresentKHR") == 0)
  {
    s_real_queue_present = (PFN_vkQueuePresentKHR)s_real_gdpa(device, name);
    return (PFN_vkVoidFunction)ShimQueuePresentKHR;
  }
  if (strcmp(name, "vkCmdPipelineBarrier") == 0)
  {
    s_real_pipeline_barrier = (PFN_vkCmdPipelineBarrier)s_real_gdpa(device, name);
    return (PFN_vkVoidFunction)ShimCmdPipelineBarrier;
  }
  if (strcmp(name, "vkGetDeviceProcAddr") == 0)
    return (PFN_vkVoidFunction)ShimGetDeviceProcAddr;
  // NULL means either that the command is not in the failing table or that the device lacks it. In
  // the second case the plain lookup below gives NULL once more.
  PFN_vkVoidFunction failing = FailingCommand(device, name);
  return failing ? failing : s_real_gdpa(device, name);
}

static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ShimGetInstanceProcAddr(VkInstance instance,
                                                                        const char* name)
{
  if (Hidden(name))
    return NULL;
  if (strcmp(name, "vkGetInstanceProcAddr") == 0)
    return (PFN_vkVoidFunction)ShimGetInstanceProcAddr;
  // The real command can be looked up only with an instance; without one the request falls through
  // to the system loader like any other name.
  if (strcmp(name, "vkGetPhysicalDeviceProperties") == 0 && instance)
  {
    s_real_get_properties = (PFN_vkGetPhysicalDeviceProperties)s_real_gipa(instance, name);
    return s_real_get_properties ? (PFN_vkVoidFunction)ShimGetPhysicalDeviceProperties : NULL;
  }
  PFN_vkVoidFunction own = OwnCommand(name);
  return own ? own : s_real_gipa(instance, name);
}

// The exports, each resolved at lookup time.
#define SHIM_MODULE_EXPORT(name, function)                                                         \
  __attribute__((used)) static PFN_vkVoidFunction Resolve_##name(void)                             \
  {                                                                                                \
    return Hidden(#name) ? NULL : (PFN_vkVoidFunction)function;                                    \
  }                                                                                                \
  SHIM_EXPORT void name(void) __attribute__((ifunc("Resolve_" #name)));

// Each line makes an export whose address is chosen by a resolver when the symbol is looked up, so
// the hide list must be set before that; an address already obtained keeps working. The exports
// are declared as void(void) whatever their real signature, which compiles only because
// VK_NO_PROTOTYPES keeps the header from declaring the same names.
SHIM_MODULE_EXPORT(vkCreateInstance, ShimCreateInstance)
SHIM_MODULE_EXPORT(vkGetInstanceProcAddr, ShimGetInstanceProcAddr)
SHIM_MODULE_EXPORT(vkGetDeviceProcAddr, ShimGetDeviceProcAddr)
SHIM_MODULE_EXPORT(vkEnumerateInstanceExtensionProperties, ShimEnumerateInstanceExtensionProperties)
SHIM_MODULE_EXPORT(vkEnumerateInstanceLayerProperties, ShimEnumerateInstanceLayerProperties)
SHIM_MODULE_EXPORT(vkEnumerateInstanceVersion, ShimEnumerateInstanceVersion)

// The tests' controls.
SHIM_EXPORT void VelmoraShimFailSubmits(int count)
{
  // Replaces the remaining number instead of adding to it, so 0 cancels failures still due. A
  // negative count acts like 0.
  atomic_store(&s_fail_submits, count);
}

// A name without a counter gives 0, the same as a counted command that was not called, so a
// misspelt name looks like no calls.
SHIM_EXPORT unsigned VelmoraShimCalls(const char* name)
{
  if (strcmp(name, "vkQueueSubmit") == 0)
    return atomic_load(&s_submit_calls);
  if (strcmp(name, "vkQueuePresentKHR") == 0)
    return atomic_load(&s_present_calls);
  if (strcmp(name, "vkCreateInstance") == 0)
    return atomic_load(&s_create_instance_calls);
  if (strcmp(name, "vkGetQueryPoolResults") == 0)
    return atomic_load(&s_query_results_calls);
  if (strcmp(name, "vkCmdPipelineBarrier") == 0)
    return atomic_load(&s_pipeline_barrier_calls);
  return 0;
}
