<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AdapterChoice</name>
    <message>
        <source>All adapters</source>
        <translation>所有网卡</translation>
    </message>
    <message>
        <source>no IPv4</source>
        <translation>无 IPv4</translation>
    </message>
    <message>
        <source>no IPv4 network</source>
        <translation>无 IPv4 网络</translation>
    </message>
    <message>
        <source>Adapters that failed:</source>
        <translation>失败的网卡：</translation>
    </message>
</context>
<context>
    <name>CAboutDlg</name>
    <message>
        <source>关于 Quillscan</source>
        <translation>关于 Quillscan</translation>
    </message>
    <message>
        <source>Quillscan，%1 版</source>
        <translation>Quillscan，%1 版</translation>
    </message>
    <message>
        <source>在本网段查找 UZ 设备</source>
        <translation>在本网段查找 UZ 设备</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>CQuillscanDlg</name>
    <message>
        <source>关于 Quillscan(&amp;A)...</source>
        <translation>关于 Quillscan(&amp;A)...</translation>
    </message>
    <message>
        <source>Static</source>
        <translation>Static</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Adapters to scan</source>
        <translation>要扫描的网卡</translation>
    </message>
    <message>
        <source>Pinned by QUILLSCAN_INTERFACE=%1</source>
        <translation>由 QUILLSCAN_INTERFACE=%1 指定</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Save list as…</source>
        <translation>列表另存为…</translation>
    </message>
    <message>
        <source>Discovery key…</source>
        <translation>发现密钥…</translation>
    </message>
    <message>
        <source>error happend</source>
        <translation>发生错误</translation>
    </message>
    <message>
        <source>%1 (not listed)</source>
        <translation>%1（未列出）</translation>
    </message>
    <message>
        <source>%1 is not an adapter that can be scanned now.</source>
        <translation>%1 不是现在可以扫描的网卡。</translation>
    </message>
    <message>
        <source>Save list as</source>
        <translation>列表另存为</translation>
    </message>
    <message>
        <source>%1 already exists.</source>
        <translation>%1 已存在。</translation>
    </message>
    <message>
        <source>Do you want to replace it?</source>
        <translation>要替换它吗？</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>The list could not be saved as %1.</source>
        <translation>列表无法保存为 %1。</translation>
    </message>
    <message>
        <source>Filter devices</source>
        <translation>筛选设备</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>Shown: %1 of %2</source>
        <translation>显示：%1 / %2</translation>
    </message>
    <message>
        <source>%1  Shown: %2 of %3</source>
        <translation>%1  显示：%2 / %3</translation>
    </message>
    <message>
        <source>Open web page</source>
        <translation>打开网页</translation>
    </message>
    <message>
        <source>Open web page (https)</source>
        <translation>打开网页 (https)</translation>
    </message>
    <message>
        <source>Save list as (only the %1 shown devices of %2)</source>
        <translation>列表另存为（仅保存显示的 %1 台设备，共 %2 台）</translation>
    </message>
    <message>
        <source>The device&apos;s web page cannot be opened.</source>
        <translation>无法打开设备的网页。</translation>
    </message>
    <message>
        <source>The setting %1 (%2) does not make an http or https address of the device.</source>
        <translation>设置 %1（%2）不能生成该设备的 http 或 https 地址。</translation>
    </message>
    <message>
        <source>%1 could not be opened.</source>
        <translation>无法打开 %1。</translation>
    </message>
    <message>
        <source>No web browser took the address.</source>
        <translation>没有网页浏览器接受该地址。</translation>
    </message>
    <message>
        <source>Compare with list…</source>
        <translation>与清单比较…</translation>
    </message>
    <message>
        <source>Stop comparing</source>
        <translation>停止比较</translation>
    </message>
    <message>
        <source>Save capture…</source>
        <translation>保存抓包…</translation>
    </message>
    <message>
        <source>Open capture…</source>
        <translation>打开抓包…</translation>
    </message>
    <message>
        <source>%1 present, %2 changed, %3 missing, %4 new</source>
        <translation>%1 在线，%2 已变，%3 缺失，%4 新增</translation>
    </message>
    <message>
        <source>From capture: %1 devices</source>
        <translation>来自抓包：%1 台设备</translation>
    </message>
    <message>
        <source>The list to compare with, %1, did not load: %2</source>
        <translation>用于比较的清单 %1 未能加载：%2</translation>
    </message>
    <message>
        <source>Compare with list</source>
        <translation>与清单比较</translation>
    </message>
    <message>
        <source>Device lists (*.csv *.json)</source>
        <translation>设备清单 (*.csv *.json)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>所有文件 (*)</translation>
    </message>
    <message>
        <source>%1 is not a list to compare with.</source>
        <translation>%1 不是可用于比较的清单。</translation>
    </message>
    <message>
        <source>Capture files (*.pcapng)</source>
        <translation>抓包文件 (*.pcapng)</translation>
    </message>
    <message>
        <source>Save capture</source>
        <translation>保存抓包</translation>
    </message>
    <message>
        <source>The capture could not be saved as %1.</source>
        <translation>无法将抓包保存为 %1。</translation>
    </message>
    <message>
        <source>Open capture</source>
        <translation>打开抓包</translation>
    </message>
    <message>
        <source>Capture files (*.pcapng *.pcap)</source>
        <translation>抓包文件 (*.pcapng *.pcap)</translation>
    </message>
    <message>
        <source>The capture %1 could not be read.</source>
        <translation>无法读取抓包 %1。</translation>
    </message>
    <message>
        <source>No discovery key is set: enter one with &quot;Discovery key…&quot;.</source>
        <translation>未设置发现密钥：请通过“Discovery key…”输入。</translation>
    </message>
    <message>
        <source>The capture %1 was read only in part.</source>
        <translation>抓包 %1 只读取了一部分。</translation>
    </message>
</context>
<context>
    <name>DeviceListModel</name>
    <message>
        <source>Inventory label: %1</source>
        <translation>清单标签：%1</translation>
    </message>
</context>
<context>
    <name>DiscoveryKeyDlg</name>
    <message>
        <source>%1 is set: scans use its key, not the stored one, as long as it is set.</source>
        <translation>已设置 %1：只要它仍被设置，扫描就使用它的密钥，而不是已保存的密钥。</translation>
    </message>
    <message>
        <source>Discovery key</source>
        <translation>发现密钥</translation>
    </message>
    <message>
        <source>The key that decrypts the devices&apos; replies. It is stored in %1, readable by you only.</source>
        <translation>用于解密设备应答的密钥。它保存在 %1 中，只有您可以读取。</translation>
    </message>
    <message>
        <source>&amp;Key:</source>
        <translation>密钥(&amp;K)：</translation>
    </message>
    <message>
        <source>&amp;Again:</source>
        <translation>再次输入(&amp;A)：</translation>
    </message>
    <message>
        <source>The two entries differ; type the key again.</source>
        <translation>两次输入不一致，请重新输入密钥。</translation>
    </message>
    <message>
        <source>The discovery key was not stored.</source>
        <translation>发现密钥未保存。</translation>
    </message>
</context>
<context>
    <name>ScanJob</name>
    <message>
        <source>Loading...</source>
        <translation>正在加载...</translation>
    </message>
    <message>
        <source>Loading... left %ds</source>
        <translation>正在加载... 剩余 %d 秒</translation>
    </message>
    <message>
        <source>Total:  %d</source>
        <translation>总计：%d</translation>
    </message>
    <message>
        <source>Total:  %d (%d unreadable: wrong discovery key?)</source>
        <translation>总计：%d（%d 个无法读取：发现密钥错误？）</translation>
    </message>
    <message>
        <source>Quillscan could not start the scan. Make sure quillscan-capture is installed properly.</source>
        <translation>Quillscan 无法开始扫描。请确认 quillscan-capture 已正确安装。</translation>
    </message>
    <message>
        <source>Scan did not start</source>
        <translation>扫描未开始</translation>
    </message>
</context>
<context>
    <name>StartFailure</name>
    <message>
        <source>there was not enough memory to read the discovery key.</source>
        <translation>内存不足，无法读取发现密钥。</translation>
    </message>
    <message>
        <source>no discovery key is set. </source>
        <translation>未设置发现密钥。</translation>
    </message>
    <message>
        <source>the discovery key could not be prepared for decryption.</source>
        <translation>无法用发现密钥准备解密。</translation>
    </message>
    <message>
        <source>the capture thread could not be started.</source>
        <translation>无法启动捕获线程。</translation>
    </message>
    <message>
        <source>the discovery request could not be sent.</source>
        <translation>无法发送发现请求。</translation>
    </message>
    <message>
        <source>the scan could not start (code %1).</source>
        <translation>扫描无法开始（代码 %1）。</translation>
    </message>
    <message>
        <source>capturing is not permitted: the capture helper holds no capture right. Grant it with &apos;sudo setcap cap_net_raw+p %1&apos; (a file system mounted nosuid ignores it).</source>
        <translation>不允许捕获：捕获助手没有捕获权限。请用“sudo setcap cap_net_raw+p %1”授予它（以 nosuid 挂载的文件系统会忽略该权限）。</translation>
    </message>
    <message>
        <source>the capture helper &apos;%1&apos; could not be run. Install Quillscan again, or build it again: the helper belongs in lib/quillscan/ beside the programs&apos; bin/.</source>
        <translation>无法运行捕获助手“%1”。请重新安装或重新构建 Quillscan：该助手应位于程序的 bin/ 旁边的 lib/quillscan/ 中。</translation>
    </message>
    <message>
        <source>the interface &apos;%1&apos; is down. Bring it up with &apos;sudo ip link set %1 up&apos;, or name another with %2.</source>
        <translation>接口“%1”未启用。请用“sudo ip link set %1 up”启用它，或用 %2 指定另一个接口。</translation>
    </message>
    <message>
        <source>the interface &apos;%1&apos; does not exist or could not be opened as an Ethernet adapter. Name another with %2.</source>
        <translation>接口“%1”不存在，或无法作为以太网网卡打开。请用 %2 指定另一个接口。</translation>
    </message>
    <message>
        <source>the network adapters could not be listed. Name one with %1.</source>
        <translation>无法列出网卡。请用 %1 指定一个。</translation>
    </message>
    <message>
        <source>no Ethernet adapter could be opened. Name one with %1.</source>
        <translation>无法打开任何以太网网卡。请用 %1 指定一个。</translation>
    </message>
    <message>
        <source> Tried: %1.</source>
        <translation>已尝试：%1。</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>, </source>
        <translation>，</translation>
    </message>
    <message>
        <source>capturing is not permitted</source>
        <translation>不允许捕获</translation>
    </message>
    <message>
        <source>the capture helper could not be run</source>
        <translation>无法运行捕获助手</translation>
    </message>
    <message>
        <source>it is not an Ethernet adapter</source>
        <translation>它不是以太网网卡</translation>
    </message>
    <message>
        <source>its capture thread could not be started</source>
        <translation>无法启动它的捕获线程</translation>
    </message>
    <message>
        <source>the request could not be sent on it (it still listens)</source>
        <translation>无法在它上面发送请求（它仍在监听）</translation>
    </message>
    <message>
        <source>it does not exist or could not be opened</source>
        <translation>它不存在或无法打开</translation>
    </message>
</context>
<context>
    <name>WindowRemedies</name>
    <message>
        <source>Enter one with “Discovery key…” in the window&apos;s context menu, or set the environment variable QUILLSCAN_DISCOVERY_KEY.</source>
        <translation>请在窗口的右键菜单中用“发现密钥…”输入一个，或设置环境变量 QUILLSCAN_DISCOVERY_KEY。</translation>
    </message>
    <message>
        <source>the environment variable QUILLSCAN_INTERFACE</source>
        <translation>环境变量 QUILLSCAN_INTERFACE</translation>
    </message>
</context>
</TS>
