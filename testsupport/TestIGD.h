#pragma once

// An Internet Gateway Device for tests, on a loopback port: it serves a root description and
// answers the port-mapping SOAP calls (AddPortMapping, DeletePortMapping, GetExternalIPAddress)
// as a router would, including its error answers. Ports can be marked as taken by someone
// else, and the router can "reboot" (forget its mappings). Every call is recorded.
//
// Header-only; for tests only.

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace krel::testsupport {

class TestIGD {
public:
    // The arguments map always holds all seven names Answer looks for; a name absent from the
    // request body maps to an empty string.
    struct Call {
        std::string action;
        std::map<std::string, std::string> arguments;
    };
    // Stored in m_mappings under its external port, which is therefore not a member here.
    struct Mapping {
        std::string protocol;
        int internalPort = 0;
        std::string client;
        std::string description;
    };

    // Return values of the socket calls are not checked. The thread starts last, so m_port is
    // already set when Serve runs.
    TestIGD() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // shutdown wakes a blocked poll, and the 100 ms poll timeout bounds the wait anyway. Joining
    // before close keeps the server thread from touching a closed descriptor.
    ~TestIGD() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }

    std::string DescriptionUrl() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/rootDesc.xml";
    }
    // Taken ports are never cleared, not even by Reboot. Any later AddPortMapping for that port
    // fails with fault 718.
    void TakePort(int port) {
        std::lock_guard lock(m_lock);
        m_taken.insert(port);
    }
    // A router reboot: every mapping is gone.
    void Reboot() {
        std::lock_guard lock(m_lock);
        // Only mappings go; taken ports and recorded calls survive the reboot.
        m_mappings.clear();
    }
    // A copy, so the test can inspect it while the server thread keeps changing the original.
    std::map<int, Mapping> Mappings() {
        std::lock_guard lock(m_lock);
        return m_mappings;
    }
    std::vector<Call> Calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    // Filters one snapshot, so calls answered after it was taken are not included.
    std::vector<Call> CallsOf(const std::string& action) {
        std::vector<Call> out;
        for (auto& c : Calls())
            if (c.action == action)
                out.push_back(c);
        return out;
    }
    static constexpr const char* kExternalAddress = "203.0.113.7";

private:
    static constexpr const char* kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

    static std::string Description() {
        return "<?xml version=\"1.0\"?>\r\n"
               "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
               "<specVersion><major>1</major><minor>0</minor></specVersion>"
               "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
               "</deviceType><friendlyName>Test gateway</friendlyName><deviceList>"
               "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
               "<serviceList><service><serviceType>"
               "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
               "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
               "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>"
               "<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList><deviceList>"
               "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1"
               "</deviceType><serviceList><service><serviceType>" +
               std::string(kService) +
               "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
               "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
               "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList></device>"
               "</deviceList></device></deviceList></device></root>\r\n";
    }

    // Plain text match on the first occurrence: a tag with attributes or a namespace prefix is not
    // found and gives an empty string. Example: for "<NewProtocol>TCP</NewProtocol>", start is
    // open + 11 + 2, just past '>', and the result is "TCP".
    static std::string Element(const std::string& body, const std::string& name) {
        const std::size_t open = body.find("<" + name + ">");
        if (open == std::string::npos)
            return {};
        const std::size_t start = open + name.size() + 2;
        const std::size_t close = body.find("</" + name + ">", start);
        return close == std::string::npos ? std::string{} : body.substr(start, close - start);
    }

    static std::string Envelope(const std::string& inner) {
        return "<?xml version=\"1.0\"?>\r\n<s:Envelope "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
               inner + "</s:Body></s:Envelope>\r\n";
    }
    static std::string Fault(int code) {
        return Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                        "</faultstring><detail><UPnPError "
                        "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                        std::to_string(code) +
                        "</errorCode><errorDescription>error</errorDescription></UPnPError>"
                        "</detail></s:Fault>");
    }

    // The status and body for one SOAP call.
    std::pair<int, std::string> Answer(const std::string& action, const std::string& body) {
        // The lock is held for the whole answer, so recording a call and changing the mappings
        // happen as one step.
        std::lock_guard lock(m_lock);
        Call call{action, {}};
        for (const char* name :
             {"NewExternalPort", "NewProtocol", "NewInternalPort", "NewInternalClient",
              "NewEnabled", "NewPortMappingDescription", "NewLeaseDuration"})
            call.arguments[name] = Element(body, name);
        m_calls.push_back(call);
        const std::string ok = "<u:" + action + "Response xmlns:u=\"" + kService + "\">";
        if (action == "AddPortMapping") {
            // atoi of a missing argument gives 0, so a request without a port works on port 0.
            const int port = std::atoi(call.arguments["NewExternalPort"].c_str());
            // A port already mapped is refused even when the same client asks again with the same
            // values.
            if (m_taken.count(port) || m_mappings.count(port))
                return {500, Fault(718)};
            m_mappings[port] = {
                call.arguments["NewProtocol"], std::atoi(call.arguments["NewInternalPort"].c_str()),
                call.arguments["NewInternalClient"], call.arguments["NewPortMappingDescription"]};
            return {200, Envelope(ok + "</u:AddPortMappingResponse>")};
        }
        if (action == "DeletePortMapping") {
            const int port = std::atoi(call.arguments["NewExternalPort"].c_str());
            // Deleting a port that has no mapping gives fault 714.
            if (m_mappings.erase(port) == 0)
                return {500, Fault(714)};
            return {200, Envelope(ok + "</u:DeletePortMappingResponse>")};
        }
        if (action == "GetExternalIPAddress")
            return {200, Envelope(ok + "<NewExternalIPAddress>" + kExternalAddress +
                                  "</NewExternalIPAddress></u:GetExternalIPAddressResponse>")};
        if (action == "GetStatusInfo")
            return {200, Envelope(ok + "<NewConnectionStatus>Connected</NewConnectionStatus>"
                                       "<NewLastConnectionError>ERROR_NONE"
                                       "</NewLastConnectionError><NewUptime>10</NewUptime>"
                                       "</u:GetStatusInfoResponse>")};
        // Any other action, including the empty one left when the header has no '#', gets fault
        // 401.
        return {500, Fault(401)};
    }

    // Each connection is answered and closed before the next accept. The 100 ms poll makes the
    // thread check m_stop at least that often.
    void Serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Handle(fd);
            ::close(fd);
        }
    }

    // Returns false after 2 s without data, on a receive error, or when the peer closes, and
    // Handle then drops the request unanswered.
    static bool ReadMore(int fd, std::string& in) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    void Handle(int fd) {
        std::string in;
        std::size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos)
            if (!ReadMore(fd, in))
                return;
        const std::string head = in.substr(0, end);
        std::size_t length = 0;
        // Three spellings are tried and a later match overwrites an earlier one. With no
        // Content-Length header the body is taken as empty.
        for (const char* name : {"Content-Length:", "CONTENT-LENGTH:", "content-length:"}) {
            const std::size_t at = head.find(name);
            if (at != std::string::npos)
                length = std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
        }
        // end + 4 skips the blank line. Example: with a 100-byte head and a length of 50, reading
        // stops once 154 bytes are in.
        while (in.size() < end + 4 + length)
            if (!ReadMore(fd, in))
                return;
        const std::string body = in.substr(end + 4, length);
        int status = 404;
        std::string reply;
        std::string type = "text/xml";
        // rfind with position 0 tests whether the request line starts with the given text.
        if (head.rfind("GET /rootDesc.xml", 0) == 0) {
            status = 200;
            reply = Description();
        } else if (head.rfind("POST /ctl/IPConn", 0) == 0) {
            // The action is read from a SOAPAction header such as
            // "…WANIPConnection:1#AddPortMapping": it is the text after the first '#' up to the
            // next quote. With no closing quote, npos as the count takes the rest of the head.
            const std::size_t hash = head.find('#');
            std::string action;
            if (hash != std::string::npos) {
                const std::size_t stop = head.find('"', hash);
                action = head.substr(hash + 1, stop == std::string::npos ? stop : stop - hash - 1);
            }
            std::tie(status, reply) = Answer(action, body);
        }
        // Every status but 200 gets the reason "Error". The connection is always closed after one
        // answer, which the header states.
        const std::string response =
            "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
            "\r\nContent-Type: " + type +
            "; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
            std::to_string(reply.size()) + "\r\n\r\n" + reply;
        // send may take only part of the response, so it loops. MSG_NOSIGNAL keeps a client that
        // has gone away from raising SIGPIPE in the test process.
        std::size_t sent = 0;
        while (sent < response.size()) {
            const ssize_t n =
                ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    // Set by the destructor and read by the server thread without the mutex.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_taken, m_mappings and m_calls; m_port is written once before the thread starts.
    std::mutex m_lock;
    std::set<int> m_taken;
    std::map<int, Mapping> m_mappings;
    std::vector<Call> m_calls;
};

} // namespace krel::testsupport
