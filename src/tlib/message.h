// The message bus: named, thread-safe sockets holding messages in 4 KiB pages.
// Any thread posts; the socket's owner dispatches.
#ifndef TN_TLIB_MESSAGE_H
#define TN_TLIB_MESSAGE_H

#include <stdint.h>

#define TN_MESSAGE_PAGE_SIZE 4096

namespace tnMessage
{
    enum Result
    {
        RESULT_OK                    = 0,
        RESULT_SOCKET_ALREADY_EXISTS = -1,
        RESULT_NO_SUCH_SOCKET        = -2,
        RESULT_SOCKET_TABLE_FULL     = -3,
        RESULT_BAD_SOCKET_NAME       = -4,
        RESULT_BAD_URL               = -5,
        RESULT_SOCKET_NAME_UNKNOWN   = -6,
    };

    // The hash of the socket's name; 0 means none.
    typedef uint64_t SocketId;

    enum
    {
        MAX_SOCKETS = 256,
        // A header and its payload fill at most one page.
        MAX_DATA_SIZE = TN_MESSAGE_PAGE_SIZE - 128,
    };

    struct URL
    {
        SocketId m_Socket;
        uint64_t _reserved; // always 0
        uint64_t m_Path;
        uint64_t m_Fragment;

        SocketId GetSocket() const { return m_Socket; }
        void     SetSocket(SocketId socket) { m_Socket = socket; }
        uint64_t GetPath() const { return m_Path; }
        void     SetPath(uint64_t path) { m_Path = path; }
        uint64_t GetFragment() const { return m_Fragment; }
        void     SetFragment(uint64_t fragment) { m_Fragment = fragment; }
    };

    // Pointers into the parsed text; nothing is copied.
    struct URLText
    {
        const char* m_Socket;
        uint32_t    m_SocketSize;
        const char* m_Path;
        uint32_t    m_PathSize;
        const char* m_Fragment;
        uint32_t    m_FragmentSize;
    };

    struct Message;
    typedef void (*MessageDestroyCallback)(Message* message);
    typedef void (*DispatchCallback)(Message* message, void* user_data);

    struct Message
    {
        URL                    m_Sender;
        URL                    m_Receiver;
        uint64_t               m_Id;
        uint64_t               m_UserData1;
        uint64_t               m_UserData2;
        uint64_t               m_Descriptor; // the payload's tnTDF::MessageDesc, or 0
        uint32_t               m_DataSize;
        Message*               m_Next;
        MessageDestroyCallback m_DestroyCallback;
        // The payload follows the 128-byte header, 16-byte aligned.
        uint8_t                m_Data[0] __attribute__((aligned(16)));
    };

    Result      NewSocket(const char* name, SocketId* socket);
    Result      DeleteSocket(SocketId socket);
    // Sets *socket to the name's hash even when no socket has that name yet.
    Result      GetSocket(const char* name, SocketId* socket);
    bool        IsSocketValid(SocketId socket);
    const char* GetSocketName(SocketId socket);
    bool        HasMessages(SocketId socket);

    // Copies the payload (at most MAX_DATA_SIZE bytes) into the receiver's socket.
    Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1, uint64_t user_data2,
                uintptr_t descriptor, const void* message_data, uint32_t message_data_size, MessageDestroyCallback destroy_callback);
    inline Result Post(const URL* sender, const URL* receiver, uint64_t message_id, uint64_t user_data1,
                       uintptr_t descriptor, const void* message_data, uint32_t message_data_size, MessageDestroyCallback destroy_callback)
    {
        return Post(sender, receiver, message_id, user_data1, 0, descriptor, message_data, message_data_size, destroy_callback);
    }

    // Delivers the messages queued at the time of the call, in posting order.
    uint32_t Dispatch(SocketId socket, DispatchCallback callback, void* user_data);
    // As Dispatch, but first waits for a message when the queue is empty.
    uint32_t DispatchBlocking(SocketId socket, DispatchCallback callback, void* user_data);
    uint32_t DiscardMessages(SocketId socket);

    // Splits "[socket:][path][#fragment]".
    Result ParseURL(const char* text, URLText* out);
    void   ClearURL(URL* url);
}

#endif
