#include "usb/usbfs_device.h"

// linux/ioctl.h first: usbdevice_fs.h uses its macros without including it.
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "byte_order.h"
#include "usb/socket_peers.h"
#include "usb/standard_requests.h"
#include "usb/usb_descriptors.h"

namespace kly::sim::usb {
namespace {

constexpr std::uint32_t kSetupBytes = 8;
// The kernel's default usbfs memory limit; a URB asking for more is refused, not met.
constexpr int kMaxUrbBytes = 16 * 1024 * 1024;
constexpr std::uint8_t kTypeAndRecipient = 0x7F;
constexpr std::uint8_t kRegisterRequest = 0;
constexpr std::uint8_t kUsbSpeedFull = 2;  // enum usb_device_speed
constexpr char kKernelDriverName[] = "vcam-camera";

// One bulk transfer is one URB (libusb splits transfers otherwise), and zero-length
// packets are allowed; REAP_AFTER_DISCONNECT because completed URBs stay reapable.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Set when the caller's memory could not be fetched because its socket broke: the
// program died in the middle of its ioctl. umockdev then goes on showing the client as
// connected, so its file has to be ended here.
thread_local bool callerLost = false;

// The ioctl's argument resolved as a pointer to `bytes` bytes of the caller's memory.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t bytes) {
  GError* e = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, bytes, &e);
  if (e != nullptr) {
    if (e->domain == G_IO_ERROR) callerLost = true;
    g_error_free(e);
  }
  return resolved;
}

template <typename T>
T* As(UMockdevIoctlData* data) {
  return reinterpret_cast<T*>(data->data);
}

std::uintptr_t ArgumentValue(UMockdevIoctlData* arg) {
  std::uintptr_t v = 0;
  if (arg != nullptr && static_cast<std::size_t>(arg->data_len) >= sizeof v)
    std::memcpy(&v, arg->data, sizeof v);
  return v;
}

}  // namespace

UsbfsDevice::UsbfsDevice(CameraEmulator camera, std::uint8_t requestForm, std::uint32_t devnum)
    : camera_(std::move(camera)), requestForm_(requestForm), devnum_(devnum) {}

UsbfsDevice::~UsbfsDevice() {
  for (auto& [who, c] : clients_) {
    for (Urb& u : c.pending) Release(u);
    for (Urb& u : c.completed) Release(u);
    g_object_unref(who);
  }
  for (auto& [who, socket] : ended_) g_object_unref(who);
}

void UsbfsDevice::Release(Urb& u) {
  if (u.buffer != nullptr) g_object_unref(u.buffer);
  if (u.urb != nullptr) g_object_unref(u.urb);
  u.buffer = nullptr;
  u.urb = nullptr;
}

UsbfsDevice::Client& UsbfsDevice::ClientOf(UMockdevIoctlClient* client) {
  const auto it = clients_.find(client);
  if (it != clients_.end()) return it->second;
  g_object_ref(client);  // kept until its file is found closed
  Client& c = clients_[client];
  c.dead = !plugged_;
  c.socketPath = socketFolder + umockdev_ioctl_client_get_devnode(client);
  FindSocket(c);
  return c;
}

void UsbfsDevice::FindSocket(Client& c) {
  std::optional<SocketPeer> found;
  for (const SocketPeer& peer : SocketPeers(c.socketPath)) {
    bool told = false;
    for (const auto& [who, other] : clients_) told = told || other.socket == peer.socket;
    for (const auto& [who, socket] : ended_) told = told || socket == peer.socket;
    if (told) continue;
    if (found) return;  // two files not told apart yet
    found = peer;
  }
  if (!found) return;
  c.socket = found->socket;
  // Its program is gone already, or closed the file: the request is its last.
  if (!found->open) c.lost = true;
}

void UsbfsDevice::EndVanishedClients() {
  EndClosedClients();  // their sockets may be gone: none is taken for another file
  std::map<std::string, std::vector<SocketPeer>> peersAt;
  for (auto& [who, c] : clients_) {
    if (c.socket == 0) FindSocket(c);
    if (c.socket == 0) continue;
    auto at = peersAt.find(c.socketPath);
    if (at == peersAt.end()) at = peersAt.emplace(c.socketPath, SocketPeers(c.socketPath)).first;
    bool open = false;
    for (const SocketPeer& peer : at->second) open = open || (peer.socket == c.socket && peer.open);
    if (!open) c.lost = true;
  }
  EndClosedClients();
}

std::size_t UsbfsDevice::clients() {
  EndVanishedClients();
  return clients_.size();
}

int UsbfsDevice::Connection(Client& c) {
  if (c.connection < 0 && !camera_.interfaces().empty())
    c.connection = camera_.Open(camera_.interfaces().front().path + kPipeSuffix);
  return c.connection;
}

bool UsbfsDevice::InterfaceFree(const Client& c) const {
  if (c.claimed) return true;
  if (claimedElsewhere || kernelDriverBound) return false;
  for (const auto& [who, other] : clients_)
    if (&other != &c && other.claimed) return false;
  return true;
}

void UsbfsDevice::EndClosedClients() {
  for (auto it = ended_.begin(); it != ended_.end();) {
    if (umockdev_ioctl_client_get_connected(it->first)) {
      ++it;
    } else {
      g_object_unref(it->first);
      it = ended_.erase(it);
    }
  }
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (umockdev_ioctl_client_get_connected(it->first) && !it->second.lost)
      ++it;
    else
      it = EndClient(it);
  }
}

std::map<UMockdevIoctlClient*, UsbfsDevice::Client>::iterator UsbfsDevice::EndClient(
    std::map<UMockdevIoctlClient*, Client>::iterator it) {
  Client& c = it->second;
  // URBs still in flight are cancelled, as the kernel does when the file is closed, and
  // the interface it claimed is free again.
  for (Urb& u : c.pending) {
    Show(u, UsbTransfer::Status::kDiscarded, 0);
    Release(u);
  }
  for (Urb& u : c.completed) Release(u);
  if (c.connection >= 0) camera_.Close(c.connection);
  if (umockdev_ioctl_client_get_connected(it->first))
    ended_[it->first] = c.socket;
  else
    g_object_unref(it->first);
  return clients_.erase(it);
}

void UsbfsDevice::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  camera_.Unplug();
  for (auto& [who, c] : clients_) {
    c.dead = true;
    c.claimed = false;  // the interface went with the device
    while (!c.pending.empty()) {
      Urb u = c.pending.front();
      c.pending.pop_front();
      Complete(c, u, -ENODEV, 0, UsbTransfer::Status::kGone);
    }
  }
  if (onUnplug) onUnplug();
}

void UsbfsDevice::Replug(std::uint32_t devnum) {
  plugged_ = true;
  devnum_ = devnum;
  camera_.Replug();
  unplugAfterBytes.reset();
  bulkBytes_ = 0;
}

std::size_t UsbfsDevice::Record(const UsbTransfer& t) {
  if (!recordTraffic) return kNotRecorded;
  traffic_.push_back(t);
  return cleared_ + traffic_.size() - 1;
}

void UsbfsDevice::Show(const Urb& u, UsbTransfer::Status shown, std::uint32_t actual) {
  // The record may have been cleared since the URB was submitted.
  if (u.traffic == kNotRecorded || u.traffic < cleared_) return;
  UsbTransfer& t = traffic_[u.traffic - cleared_];
  t.status = shown;
  t.actual = actual;
}

void UsbfsDevice::Complete(Client& c, Urb u, int status, std::uint32_t actual,
                           UsbTransfer::Status shown) {
  u.status = status;
  u.actual = actual;
  Show(u, shown, actual);
  if (link_.timing() != LinkTiming::kOff) {
    // What is cancelled or lost with the device is back at once; the rest took the link.
    if (shown == UsbTransfer::Status::kDiscarded || shown == UsbTransfer::Status::kGone) {
      u.seen = link_.clock();
    } else if (u.bulk) {
      const auto asked = static_cast<std::uint32_t>(As<usbdevfs_urb>(u.urb)->buffer_length);
      u.seen = link_.Bulk(UsbLinkModel::BulkPackets(asked, actual));
    } else {
      u.seen = link_.Control();
    }
  }
  c.completed.push_back(u);
}

bool UsbfsDevice::HandleIoctl(UMockdevIoctlClient* client) {
  std::lock_guard lock(mutex_);
  EndClosedClients();
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  callerLost = false;
  Client* known = ended_.count(client) == 0 ? &ClientOf(client) : nullptr;
  if (known == nullptr || known->lost) {
    // Sent before its file closed: nothing of it is done, and the file is not kept.
    EndClosedClients();
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  Client& c = *known;

  int result = 0;
  int error = 0;
  auto answer = [&](int e) {
    if (e != 0) {
      result = -1;
      error = e;
    }
  };

  // Completed URBs can still be reaped after an unplug; everything else fails.
  const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
  if (c.dead && !(reap && !c.completed.empty())) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(std::uint32_t));
      if (caps == nullptr) {
        answer(EFAULT);
        break;
      }
      const std::uint32_t v = kCapabilities;
      std::memcpy(caps->data, &v, sizeof v);
      g_object_unref(caps);
      break;
    }
    case USBDEVFS_SUBMITURB:
      answer(Submit(c, arg));
      break;
    case USBDEVFS_REAPURB:  // never blocks here: nothing the caller waits for would come
    case USBDEVFS_REAPURBNDELAY:
      answer(Reap(c, arg));
      break;
    case USBDEVFS_DISCARDURB:
      answer(Discard(c, arg));
      break;
    case USBDEVFS_CLAIMINTERFACE:
      answer(Claim(client, arg, true));
      break;
    case USBDEVFS_RELEASEINTERFACE:
      answer(Claim(client, arg, false));
      break;
    case USBDEVFS_SETINTERFACE: {
      UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_setinterface));
      if (d == nullptr) {
        answer(EFAULT);
        break;
      }
      const auto* s = As<usbdevfs_setinterface>(d);
      if (s->interface != kInterfaceNumber || s->altsetting != 0) answer(EINVAL);
      g_object_unref(d);
      break;
    }
    case USBDEVFS_SETCONFIGURATION: {
      UMockdevIoctlData* d = Resolve(arg, 0, sizeof(unsigned int));
      if (d == nullptr) {
        answer(EFAULT);
        break;
      }
      if (*As<unsigned int>(d) != kConfigurationValue) answer(EINVAL);
      g_object_unref(d);
      break;
    }
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP: {
      UMockdevIoctlData* d = Resolve(arg, 0, sizeof(unsigned int));
      if (d == nullptr) {
        answer(EFAULT);
        break;
      }
      const unsigned int ep = *As<unsigned int>(d);
      if (ep != kBulkInEndpoint && ep != 0) answer(ENOENT);
      // RESETEP only resets the host's side; the device's halt needs CLEAR_FEATURE.
      if (ep == kBulkInEndpoint && request == USBDEVFS_CLEAR_HALT) bulkHalted_ = false;
      g_object_unref(d);
      break;
    }
    case USBDEVFS_RESET:
      break;
    case USBDEVFS_GET_SPEED:
      result = kUsbSpeedFull;
      break;
    case USBDEVFS_CONNECTINFO: {
      UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_connectinfo));
      if (d == nullptr) {
        answer(EFAULT);
        break;
      }
      As<usbdevfs_connectinfo>(d)->devnum = devnum_;
      As<usbdevfs_connectinfo>(d)->slow = 0;
      g_object_unref(d);
      break;
    }
    case USBDEVFS_GETDRIVER:
      answer(GetDriver(arg));
      break;
    case USBDEVFS_IOCTL:
      answer(DriverIoctl(arg));
      break;
    case USBDEVFS_DISCONNECT_CLAIM:
      answer(answersDisconnectClaim ? DisconnectClaim(client, arg) : ENOTTY);
      break;
    default:
      answer(ENOTTY);
      break;
  }
  if (callerLost) {
    // Its program is gone with the file: nothing more of it is kept.
    callerLost = false;
    c.lost = true;
    EndClosedClients();
  }
  umockdev_ioctl_client_complete(client, result, error);
  return true;
}

int UsbfsDevice::GetDriver(UMockdevIoctlData* arg) {
  UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
  if (d == nullptr) return EFAULT;
  auto* g = As<usbdevfs_getdriver>(d);
  int error = 0;
  if (g->interface != kInterfaceNumber) {
    error = EINVAL;
  } else if (!kernelDriverBound) {
    error = ENODATA;
  } else {
    std::memset(g->driver, 0, sizeof g->driver);
    std::memcpy(g->driver, kKernelDriverName, sizeof kKernelDriverName);
  }
  g_object_unref(d);
  return error;
}

// Detaching the kernel driver from the interface, or binding it again, as usbfs does.
int UsbfsDevice::DriverIoctl(UMockdevIoctlData* arg) {
  UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
  if (d == nullptr) return EFAULT;
  const usbdevfs_ioctl command = *As<usbdevfs_ioctl>(d);
  g_object_unref(d);
  if (command.ifno != static_cast<int>(kInterfaceNumber)) return EINVAL;
  if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
    if (!kernelDriverBound) return ENODATA;
    kernelDriverBound = false;
    return 0;
  }
  if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
    // The driver binds only to an interface that no file holds.
    bool held = claimedElsewhere;
    for (const auto& [who, c] : clients_) held = held || c.claimed;
    if (!held) kernelDriverBound = kernelDriver;
    return 0;
  }
  return ENOTTY;
}

// Detaching the kernel driver and claiming the interface in one step, as kernels since
// 3.8 do: a driver is detached only when the flags' name test allows it, and an
// interface that a file already holds (this one too) is busy.
int UsbfsDevice::DisconnectClaim(UMockdevIoctlClient* who, UMockdevIoctlData* arg) {
  UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
  if (d == nullptr) return EFAULT;
  usbdevfs_disconnect_claim dc = *As<usbdevfs_disconnect_claim>(d);
  g_object_unref(d);
  dc.driver[sizeof dc.driver - 1] = '\0';
  if (dc.interface != kInterfaceNumber) return EINVAL;
  Client& c = ClientOf(who);
  auto held = [&] {
    bool any = claimedElsewhere;
    for (const auto& [other, state] : clients_) any = any || state.claimed;
    return any;
  };
  if (held()) EndVanishedClients();
  if (held()) return EBUSY;
  if (kernelDriverBound) {
    const bool named = std::strcmp(dc.driver, kKernelDriverName) == 0;
    if ((dc.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0 && !named) return EBUSY;
    if ((dc.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 && named) return EBUSY;
    kernelDriverBound = false;
    ++disconnectClaims;
  }
  c.claimed = true;
  return 0;
}

int UsbfsDevice::Claim(UMockdevIoctlClient* who, UMockdevIoctlData* arg, bool claim) {
  UMockdevIoctlData* d = Resolve(arg, 0, sizeof(unsigned int));
  if (d == nullptr) return EFAULT;
  const unsigned int number = *As<unsigned int>(d);
  g_object_unref(d);
  if (number != kInterfaceNumber) return EINVAL;
  Client& c = ClientOf(who);
  if (!claim) {
    if (!c.claimed) return EINVAL;
    c.claimed = false;
    return 0;
  }
  if (!InterfaceFree(c)) EndVanishedClients();  // a holder that died lets go
  if (!InterfaceFree(c)) return EBUSY;
  c.claimed = true;
  return 0;
}

int UsbfsDevice::Submit(Client& c, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
  if (urbData == nullptr) return EFAULT;
  const auto* urb = As<usbdevfs_urb>(urbData);
  if (urb->buffer_length < 0 || urb->buffer_length > kMaxUrbBytes) {
    g_object_unref(urbData);
    return urb->buffer_length < 0 ? EINVAL : ENOMEM;
  }
  Urb u;
  u.urb = urbData;
  if (urb->buffer_length > 0) {
    u.buffer = Resolve(urbData, offsetof(usbdevfs_urb, buffer),
                       static_cast<std::size_t>(urb->buffer_length));
    if (u.buffer == nullptr) {
      Release(u);
      return EFAULT;
    }
  }
  int error = EINVAL;
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0) {
    error = SubmitControl(c, u);
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == kBulkInEndpoint && hasBulkIn) {
    error = SubmitBulk(c, u);
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK || urb->type == USBDEVFS_URB_TYPE_INTERRUPT) {
    error = ENOENT;  // no such endpoint
  }
  if (error != 0) Release(u);
  return error;
}

int UsbfsDevice::SubmitControl(Client& c, Urb& u) {
  const auto* urb = As<usbdevfs_urb>(u.urb);
  if (static_cast<std::uint32_t>(urb->buffer_length) < kSetupBytes) return EINVAL;
  std::uint8_t* setup = u.buffer->data;
  UsbTransfer t;
  t.kind = UsbTransfer::Kind::kControl;
  t.requestType = setup[0];
  t.request = setup[1];
  t.value = static_cast<std::uint16_t>(LoadLe16(setup + 2));
  t.index = static_cast<std::uint16_t>(LoadLe16(setup + 4));
  t.length = static_cast<std::uint16_t>(LoadLe16(setup + 6));
  if (kSetupBytes + t.length > static_cast<std::uint32_t>(urb->buffer_length)) return EINVAL;
  u.traffic = Record(t);

  const bool in = (t.requestType & kDirectionIn) != 0;
  if (IsStandardRequest(t.requestType)) {
    std::uint32_t actual = 0;
    if (AnswerStandardRequest(t, setup + kSetupBytes, &actual,
                              {descriptors, hasBulkIn, bulkHalted_}))
      Complete(c, u, 0, actual, UsbTransfer::Status::kCompleted);
    else
      Complete(c, u, -EPIPE, 0, UsbTransfer::Status::kStall);
    return 0;
  }
  bool accepted = false;
  if ((t.requestType & kTypeAndRecipient) == requestForm_) {
    accepted = camera_.Control(Connection(c), t.request, t.value, t.index, in ? 1 : 0,
                               setup + kSetupBytes, t.length);
  }
  if (!accepted) {
    Complete(c, u, -EPIPE, 0, UsbTransfer::Status::kStall);
    return 0;
  }
  // A register read answers one byte; nothing else the chip is asked returns data.
  std::uint32_t actual = t.length;
  if (in) actual = t.request == kRegisterRequest && t.length >= 1 ? 1 : 0;
  if (in && t.request == kRegisterRequest && registerReadBytes) {
    if (*registerReadBytes > t.length) {
      // More than the host asked for: the controller reports babble.
      Complete(c, u, -EOVERFLOW, t.length, UsbTransfer::Status::kOverflow);
      return 0;
    }
    actual = *registerReadBytes;
  }
  Complete(c, u, 0, actual, UsbTransfer::Status::kCompleted);
  return 0;
}

int UsbfsDevice::SubmitBulk(Client& c, Urb& u) {
  if (!InterfaceFree(c)) EndVanishedClients();
  if (!InterfaceFree(c)) return EBUSY;
  c.claimed = true;  // usbfs claims the interface of an endpoint on first use
  const auto* urb = As<usbdevfs_urb>(u.urb);
  UsbTransfer t;
  t.kind = UsbTransfer::Kind::kBulk;
  t.endpoint = urb->endpoint;
  t.asked = static_cast<std::uint32_t>(urb->buffer_length);
  u.traffic = Record(t);
  u.bulk = true;
  mostBulkInFlight_ = std::max(mostBulkInFlight_, ++c.bulkInFlight);
  // The endpoint serves its URBs in order: none passes one the device has not answered.
  if (!c.pending.empty()) {
    u.behind = true;
    c.pending.push_back(u);
    return 0;
  }
  ServeBulk(c, u);
  return 0;
}

void UsbfsDevice::ServeWaiting(Client& c) {
  while (!c.pending.empty() && c.pending.front().behind) {
    Urb u = c.pending.front();
    c.pending.pop_front();
    u.behind = false;
    ServeBulk(c, u);
  }
}

void UsbfsDevice::ServeBulk(Client& c, Urb u) {
  const auto asked = static_cast<std::uint32_t>(As<usbdevfs_urb>(u.urb)->buffer_length);
  if (bulkHalted_) {
    Complete(c, u, -EPIPE, 0, UsbTransfer::Status::kStall);
    return;
  }
  std::uint32_t got = 0;
  std::uint8_t* data = u.buffer != nullptr ? u.buffer->data : nullptr;
  switch (camera_.Read(Connection(c), data, asked, &got)) {
    case host::DeviceBus::ReadOutcome::kCompleted:
    case host::DeviceBus::ReadOutcome::kPending:
      break;
    case host::DeviceBus::ReadOutcome::kNever:
      // The device NAKs: the URB waits until it is discarded, the ones behind it too.
      c.pending.push_front(u);
      return;
    case host::DeviceBus::ReadOutcome::kFailed:
      bulkHalted_ = true;
      Complete(c, u, -EPIPE, 0, UsbTransfer::Status::kStall);
      return;
  }
  if (unplugAfterBytes && bulkBytes_ + got >= *unplugAfterBytes) {
    const auto left = static_cast<std::uint32_t>(*unplugAfterBytes - bulkBytes_);
    bulkBytes_ += std::min(got, left);
    if (got > left) {
      // The device went away within this transfer.
      Complete(c, u, -ENODEV, left, UsbTransfer::Status::kGone);
    } else {
      Complete(c, u, 0, got, UsbTransfer::Status::kCompleted);
    }
    Unplug();
    return;
  }
  bulkBytes_ += got;
  Complete(c, u, 0, got, UsbTransfer::Status::kCompleted);
}

int UsbfsDevice::Reap(Client& c, UMockdevIoctlData* arg) {
  if (c.completed.empty()) return c.dead ? ENODEV : EAGAIN;
  auto next = c.completed.begin();
  if (link_.timing() != LinkTiming::kOff) {
    // Completions are seen in the order the link gives them, once the client's clock
    // has come to them. A client that asks again after being told nothing is due is
    // waiting: its clock moves on to the next completion.
    next = std::min_element(c.completed.begin(), c.completed.end(),
                            [](const Urb& a, const Urb& b) { return a.seen < b.seen; });
    if (next->seen > link_.clock()) {
      if (!c.toldAgain) {
        c.toldAgain = true;
        return EAGAIN;
      }
      link_.Reaped(next->seen);
    }
    c.toldAgain = false;
  }
  UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
  if (slot == nullptr) return EFAULT;
  Urb u = *next;
  c.completed.erase(next);
  if (u.bulk) --c.bulkInFlight;
  auto* urb = As<usbdevfs_urb>(u.urb);
  urb->status = u.status;
  urb->actual_length = static_cast<int>(u.actual);
  umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
  g_object_unref(slot);
  Release(u);
  return 0;
}

int UsbfsDevice::Discard(Client& c, UMockdevIoctlData* arg) {
  const std::uintptr_t address = ArgumentValue(arg);
  for (auto it = c.pending.begin(); it != c.pending.end(); ++it) {
    if (it->urb->client_addr != address) continue;
    Urb u = *it;
    const bool first = it == c.pending.begin();
    c.pending.erase(it);
    Complete(c, u, -ENOENT, 0, UsbTransfer::Status::kDiscarded);
    if (first) ServeWaiting(c);
    return 0;
  }
  return EINVAL;  // not in flight: completed already, or never ours
}

}  // namespace kly::sim::usb
