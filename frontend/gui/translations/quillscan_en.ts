<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AdapterChoice</name>
    <message>
        <source>All adapters</source>
        <translation>All adapters</translation>
    </message>
    <message>
        <source>no IPv4</source>
        <translation>no IPv4</translation>
    </message>
    <message>
        <source>no IPv4 network</source>
        <translation>no IPv4 network</translation>
    </message>
    <message>
        <source>Adapters that failed:</source>
        <translation>Adapters that failed:</translation>
    </message>
</context>
<context>
    <name>CAboutDlg</name>
    <message>
        <source>关于 Quillscan</source>
        <translation>About Quillscan</translation>
    </message>
    <message>
        <source>Quillscan，%1 版</source>
        <translation>Quillscan, version %1</translation>
    </message>
    <message>
        <source>在本网段查找 UZ 设备</source>
        <translation>Finds UZ devices on this network segment</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CQuillscanDlg</name>
    <message>
        <source>关于 Quillscan(&amp;A)...</source>
        <translation>&amp;About Quillscan...</translation>
    </message>
    <message>
        <source>Static</source>
        <translation>Static</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Adapters to scan</source>
        <translation>Adapters to scan</translation>
    </message>
    <message>
        <source>Pinned by QUILLSCAN_INTERFACE=%1</source>
        <translation>Pinned by QUILLSCAN_INTERFACE=%1</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Save list as…</source>
        <translation>Save list as…</translation>
    </message>
    <message>
        <source>Discovery key…</source>
        <translation>Discovery key…</translation>
    </message>
    <message>
        <source>error happend</source>
        <translation>error happend</translation>
    </message>
    <message>
        <source>%1 (not listed)</source>
        <translation>%1 (not listed)</translation>
    </message>
    <message>
        <source>%1 is not an adapter that can be scanned now.</source>
        <translation>%1 is not an adapter that can be scanned now.</translation>
    </message>
    <message>
        <source>Save list as</source>
        <translation>Save list as</translation>
    </message>
    <message>
        <source>%1 already exists.</source>
        <translation>%1 already exists.</translation>
    </message>
    <message>
        <source>Do you want to replace it?</source>
        <translation>Do you want to replace it?</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Not enough memory</translation>
    </message>
    <message>
        <source>The list could not be saved as %1.</source>
        <translation>The list could not be saved as %1.</translation>
    </message>
    <message>
        <source>Filter devices</source>
        <translation>Filter devices</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>Shown: %1 of %2</source>
        <translation>Shown: %1 of %2</translation>
    </message>
    <message>
        <source>%1  Shown: %2 of %3</source>
        <translation>%1  Shown: %2 of %3</translation>
    </message>
    <message>
        <source>Open web page</source>
        <translation>Open web page</translation>
    </message>
    <message>
        <source>Open web page (https)</source>
        <translation>Open web page (https)</translation>
    </message>
    <message>
        <source>Save list as (only the %1 shown devices of %2)</source>
        <translation>Save list as (only the %1 shown devices of %2)</translation>
    </message>
    <message>
        <source>The device&apos;s web page cannot be opened.</source>
        <translation>The device&apos;s web page cannot be opened.</translation>
    </message>
    <message>
        <source>The setting %1 (%2) does not make an http or https address of the device.</source>
        <translation>The setting %1 (%2) does not make an http or https address of the device.</translation>
    </message>
    <message>
        <source>%1 could not be opened.</source>
        <translation>%1 could not be opened.</translation>
    </message>
    <message>
        <source>No web browser took the address.</source>
        <translation>No web browser took the address.</translation>
    </message>
    <message>
        <source>Compare with list…</source>
        <translation>Compare with list…</translation>
    </message>
    <message>
        <source>Stop comparing</source>
        <translation>Stop comparing</translation>
    </message>
    <message>
        <source>Save capture…</source>
        <translation>Save capture…</translation>
    </message>
    <message>
        <source>Open capture…</source>
        <translation>Open capture…</translation>
    </message>
    <message>
        <source>%1 present, %2 changed, %3 missing, %4 new</source>
        <translation>%1 present, %2 changed, %3 missing, %4 new</translation>
    </message>
    <message>
        <source>From capture: %1 devices</source>
        <translation>From capture: %1 devices</translation>
    </message>
    <message>
        <source>The list to compare with, %1, did not load: %2</source>
        <translation>The list to compare with, %1, did not load: %2</translation>
    </message>
    <message>
        <source>Compare with list</source>
        <translation>Compare with list</translation>
    </message>
    <message>
        <source>Device lists (*.csv *.json)</source>
        <translation>Device lists (*.csv *.json)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>%1 is not a list to compare with.</source>
        <translation>%1 is not a list to compare with.</translation>
    </message>
    <message>
        <source>Capture files (*.pcapng)</source>
        <translation>Capture files (*.pcapng)</translation>
    </message>
    <message>
        <source>Save capture</source>
        <translation>Save capture</translation>
    </message>
    <message>
        <source>The capture could not be saved as %1.</source>
        <translation>The capture could not be saved as %1.</translation>
    </message>
    <message>
        <source>Open capture</source>
        <translation>Open capture</translation>
    </message>
    <message>
        <source>Capture files (*.pcapng *.pcap)</source>
        <translation>Capture files (*.pcapng *.pcap)</translation>
    </message>
    <message>
        <source>The capture %1 could not be read.</source>
        <translation>The capture %1 could not be read.</translation>
    </message>
    <message>
        <source>No discovery key is set: enter one with &quot;Discovery key…&quot;.</source>
        <translation>No discovery key is set: enter one with &quot;Discovery key…&quot;.</translation>
    </message>
    <message>
        <source>The capture %1 was read only in part.</source>
        <translation>The capture %1 was read only in part.</translation>
    </message>
</context>
<context>
    <name>DeviceListModel</name>
    <message>
        <source>Inventory label: %1</source>
        <translation>Inventory label: %1</translation>
    </message>
</context>
<context>
    <name>DiscoveryKeyDlg</name>
    <message>
        <source>%1 is set: scans use its key, not the stored one, as long as it is set.</source>
        <translation>%1 is set: scans use its key, not the stored one, as long as it is set.</translation>
    </message>
    <message>
        <source>Discovery key</source>
        <translation>Discovery key</translation>
    </message>
    <message>
        <source>The key that decrypts the devices&apos; replies. It is stored in %1, readable by you only.</source>
        <translation>The key that decrypts the devices&apos; replies. It is stored in %1, readable by you only.</translation>
    </message>
    <message>
        <source>&amp;Key:</source>
        <translation>&amp;Key:</translation>
    </message>
    <message>
        <source>&amp;Again:</source>
        <translation>&amp;Again:</translation>
    </message>
    <message>
        <source>The two entries differ; type the key again.</source>
        <translation>The two entries differ; type the key again.</translation>
    </message>
    <message>
        <source>The discovery key was not stored.</source>
        <translation>The discovery key was not stored.</translation>
    </message>
</context>
<context>
    <name>ScanJob</name>
    <message>
        <source>Loading...</source>
        <translation>Loading...</translation>
    </message>
    <message>
        <source>Loading... left %ds</source>
        <translation>Loading... left %ds</translation>
    </message>
    <message>
        <source>Total:  %d</source>
        <translation>Total:  %d</translation>
    </message>
    <message>
        <source>Total:  %d (%d unreadable: wrong discovery key?)</source>
        <translation>Total:  %d (%d unreadable: wrong discovery key?)</translation>
    </message>
    <message>
        <source>Quillscan could not start the scan. Make sure quillscan-capture is installed properly.</source>
        <translation>Quillscan could not start the scan. Make sure quillscan-capture is installed properly.</translation>
    </message>
    <message>
        <source>Scan did not start</source>
        <translation>Scan did not start</translation>
    </message>
</context>
<context>
    <name>StartFailure</name>
    <message>
        <source>there was not enough memory to read the discovery key.</source>
        <translation>there was not enough memory to read the discovery key.</translation>
    </message>
    <message>
        <source>no discovery key is set. </source>
        <translation>no discovery key is set. </translation>
    </message>
    <message>
        <source>the discovery key could not be prepared for decryption.</source>
        <translation>the discovery key could not be prepared for decryption.</translation>
    </message>
    <message>
        <source>the capture thread could not be started.</source>
        <translation>the capture thread could not be started.</translation>
    </message>
    <message>
        <source>the discovery request could not be sent.</source>
        <translation>the discovery request could not be sent.</translation>
    </message>
    <message>
        <source>the scan could not start (code %1).</source>
        <translation>the scan could not start (code %1).</translation>
    </message>
    <message>
        <source>capturing is not permitted: the capture helper holds no capture right. Grant it with &apos;sudo setcap cap_net_raw+p %1&apos; (a file system mounted nosuid ignores it).</source>
        <translation>capturing is not permitted: the capture helper holds no capture right. Grant it with &apos;sudo setcap cap_net_raw+p %1&apos; (a file system mounted nosuid ignores it).</translation>
    </message>
    <message>
        <source>the capture helper &apos;%1&apos; could not be run. Install Quillscan again, or build it again: the helper belongs in lib/quillscan/ beside the programs&apos; bin/.</source>
        <translation>the capture helper &apos;%1&apos; could not be run. Install Quillscan again, or build it again: the helper belongs in lib/quillscan/ beside the programs&apos; bin/.</translation>
    </message>
    <message>
        <source>the interface &apos;%1&apos; is down. Bring it up with &apos;sudo ip link set %1 up&apos;, or name another with %2.</source>
        <translation>the interface &apos;%1&apos; is down. Bring it up with &apos;sudo ip link set %1 up&apos;, or name another with %2.</translation>
    </message>
    <message>
        <source>the interface &apos;%1&apos; does not exist or could not be opened as an Ethernet adapter. Name another with %2.</source>
        <translation>the interface &apos;%1&apos; does not exist or could not be opened as an Ethernet adapter. Name another with %2.</translation>
    </message>
    <message>
        <source>the network adapters could not be listed. Name one with %1.</source>
        <translation>the network adapters could not be listed. Name one with %1.</translation>
    </message>
    <message>
        <source>no Ethernet adapter could be opened. Name one with %1.</source>
        <translation>no Ethernet adapter could be opened. Name one with %1.</translation>
    </message>
    <message>
        <source> Tried: %1.</source>
        <translation> Tried: %1.</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>, </source>
        <translation>, </translation>
    </message>
    <message>
        <source>capturing is not permitted</source>
        <translation>capturing is not permitted</translation>
    </message>
    <message>
        <source>the capture helper could not be run</source>
        <translation>the capture helper could not be run</translation>
    </message>
    <message>
        <source>it is not an Ethernet adapter</source>
        <translation>it is not an Ethernet adapter</translation>
    </message>
    <message>
        <source>its capture thread could not be started</source>
        <translation>its capture thread could not be started</translation>
    </message>
    <message>
        <source>the request could not be sent on it (it still listens)</source>
        <translation>the request could not be sent on it (it still listens)</translation>
    </message>
    <message>
        <source>it does not exist or could not be opened</source>
        <translation>it does not exist or could not be opened</translation>
    </message>
</context>
<context>
    <name>WindowRemedies</name>
    <message>
        <source>Enter one with “Discovery key…” in the window&apos;s context menu, or set the environment variable QUILLSCAN_DISCOVERY_KEY.</source>
        <translation>Enter one with “Discovery key…” in the window&apos;s context menu, or set the environment variable QUILLSCAN_DISCOVERY_KEY.</translation>
    </message>
    <message>
        <source>the environment variable QUILLSCAN_INTERFACE</source>
        <translation>the environment variable QUILLSCAN_INTERFACE</translation>
    </message>
</context>
</TS>
